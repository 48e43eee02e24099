// What the launch and onboarding screens decide: the launch checks, the address check, how typed
// digits fill the code boxes, what a failed code says, which folders start selected, and the
// setup that finishing saves.

import type { ProjectSummary, SetupState, StartupChecks } from '../../lib/types';
import type { RoutePath } from '../../routes';
import type { OnboardingState } from '../../state/onboarding';

/** The plugin marketplace's source, a setting of the build shared with the plugin installer. */
export const MARKETPLACE_SOURCE: string = (import.meta.env?.VITE_MARKETPLACE_SOURCE as string | undefined) || 'vellomar-dev/vellomar-claude-plugin';

export type Mark = 'done' | 'warn';

export interface LaunchCheck {
  label: string;
  run: (checks: StartupChecks) => { mark: Mark; text: string };
}

export const LAUNCH_CHECKS: readonly LaunchCheck[] = [
  {
    label: 'Reading saved settings',
    run: ({ setup }) =>
      setup.complete ? { mark: 'done', text: setup.account !== null ? `Set up for ${setup.account}` : 'Set up' } : { mark: 'done', text: 'First launch on this computer' },
  },
  {
    label: 'Looking for Claude Code',
    run: ({ claude }) => {
      if (claude.error) return { mark: 'warn', text: `Found at ${claude.path ?? ''}, but it didn’t answer: ${claude.error}` };
      if (claude.found) return { mark: 'done', text: `claude ${claude.version ?? ''} · ${claude.path ?? ''}` };
      return { mark: 'warn', text: 'Not found — setup shows how to install it' };
    },
  },
  {
    label: 'Checking the Vellomar plugin',
    run: ({ claude, plugin }) => {
      if (!claude.found) return { mark: 'warn', text: 'Needs Claude Code first' };
      if (plugin.error) return { mark: 'warn', text: plugin.error };
      if (plugin.installed) return { mark: 'done', text: `vellomar@vellomar ${plugin.version ?? ''}${plugin.enabled ? '' : ' · turned off'}` };
      return { mark: 'warn', text: 'Not installed yet' };
    },
  },
];

export type SignIn = 'account' | 'unknown' | 'signed-out';

export function launchTarget(checks: StartupChecks, signIn: SignIn): RoutePath {
  if (signIn === 'signed-out') return '/welcome';
  return checks.setup.complete ? '/' : '/welcome/connect';
}

/** No blanks, one "@" with text before it, and a dot with text on both sides after it. */
/** The `code` of a failed command's error, which says why (`rate_limited`, …). */
export const codeOf = (e: unknown) => (e !== null && typeof e === 'object' ? (e as { code?: unknown }).code : undefined);

export function validAddress(email: string): boolean {
  if (/\s/.test(email)) return false;
  const parts = email.split('@');
  if (parts.length !== 2 || parts[0] === '') return false;
  const domain = parts[1];
  for (let i = 1; i < domain.length - 1; i++) if (domain[i] === '.') return true;
  return false;
}

/**
 * Puts the digits of `entry` into the boxes from `at` on, at most up to the last box. Gives the new
 * boxes and the box that takes the focus; an entry without a digit changes nothing.
 */
export function fillDigits(boxes: readonly string[], at: number, entry: string): { boxes: string[]; focus: number; changed: boolean } {
  const digits = entry.replace(/\D/g, '');
  const next = [...boxes];
  let i = at;
  for (const d of digits) {
    if (i >= next.length) break;
    next[i++] = d;
  }
  const filled = i - at;
  return { boxes: next, focus: filled === 0 ? at : Math.min(i, next.length - 1), changed: filled > 0 };
}

export interface CodeFailure {
  text: string;
  lock: boolean;
}

export function codeFailure(error: unknown, message: string): CodeFailure {
  const e = (error ?? {}) as { code?: unknown; attemptsLeft?: unknown };
  if (e.code === 'invalid_code') {
    const left = typeof e.attemptsLeft === 'number' ? ` ${e.attemptsLeft} ${e.attemptsLeft === 1 ? 'try' : 'tries'} left.` : '';
    return { text: `That code didn’t match.${left}`, lock: false };
  }
  if (e.code === 'code_expired') return { text: 'That code has expired. Send a new one.', lock: true };
  if (e.code === 'too_many_attempts') return { text: 'Too many wrong codes. Send a new one.', lock: true };
  return { text: message, lock: false };
}

const DAY = 86400;

/** Git folders Claude Code used within the last 30 days, in the list's order. */
export function preselected(found: readonly ProjectSummary[], nowSecs: number): string[] {
  return found.filter((p) => p.git && p.lastUsed !== null && nowSecs - p.lastUsed < 30 * DAY).map((p) => p.path);
}

export function lastUse(lastUsed: number | null, nowSecs: number): string {
  if (lastUsed === null) return 'no Claude Code session yet';
  const d = Math.floor((nowSecs - lastUsed) / DAY);
  if (d <= 0) return 'used today';
  if (d === 1) return 'used yesterday';
  if (d < 60) return `used ${d} days ago`;
  return `used ${Math.floor(d / 30)} months ago`;
}

/** Folders whose name or display path holds the trimmed filter, ignoring case. */
export function filterFolders(found: readonly ProjectSummary[], filter: string): ProjectSummary[] {
  const f = filter.trim().toLowerCase();
  if (f === '') return [...found];
  return found.filter((p) => p.name.toLowerCase().includes(f) || p.display.toLowerCase().includes(f));
}

/** The setup that finishing saves. */
export function finishedSetup(state: OnboardingState, now = new Date()): SetupState {
  return {
    complete: true,
    method: state.method,
    account: state.account?.email ?? state.email,
    guarded: state.guarded,
    openAtLogin: state.openAtLogin,
    completedAt: now.toISOString(),
  };
}
