// The onboarding state: what the sign-in and set-up screens have gathered, read by the shell.

import { signal } from '@preact/signals';
import { resetSetup } from '../lib/commands';
import type { Account, ProjectSummary } from '../lib/types';

export interface OnboardingState {
  method: string;
  email: string;
  account: Account | null;
  created: boolean;
  pluginInstalled: boolean;
  found: ProjectSummary[] | null;
  guarded: string[];
  openAtLogin: boolean;
}

export function startOnboarding(): OnboardingState {
  return {
    method: 'email',
    email: '',
    account: null,
    created: false,
    pluginInstalled: false,
    found: null,
    guarded: [],
    openAtLogin: true,
  };
}

export const onboarding = signal<OnboardingState>(startOnboarding());

export function updateOnboarding(change: Partial<OnboardingState>): void {
  onboarding.value = { ...onboarding.value, ...change };
}

/** Back to the start values, then the saved setup is removed; the promise carries that call's outcome. */
export function resetOnboarding(): Promise<null> {
  onboarding.value = startOnboarding();
  return resetSetup();
}
