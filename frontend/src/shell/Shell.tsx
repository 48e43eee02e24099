// The main window's frame around the routes it shows: the sidebar, the screen and the page's sheets.

import type { ComponentChildren } from 'preact';
import { useEffect } from 'preact/hooks';
import { accountGet } from '../lib/commands';
import { StopGuardingDialog } from '../projects/StopGuarding';
import { SetupSheet } from '../projects/SetupSheet';
import { useDashboardStore } from '../state/dashboard';
import { onboarding, updateOnboarding } from '../state/onboarding';
import { useServiceStore } from '../state/service';
import { sheets } from '../state/sheets';
import { GuardedSheet } from './GuardedSheet';
import { enableShortcuts } from './shortcuts';
import { Sidebar } from './Sidebar';

export function Shell({ children }: { children: ComponentChildren }) {
  const service = useServiceStore();
  const dash = useDashboardStore();
  useEffect(() => {
    const off = enableShortcuts();
    if (!onboarding.value.account) {
      accountGet().then(
        (account) => account && updateOnboarding({ account, email: account.email }),
        () => {},
      );
    }
    return off;
  }, []);
  const open = sheets.value;
  return (
    <div class="shell">
      <Sidebar service={service} dash={dash} />
      <main class="screen">{children}</main>
      {open.setup && <SetupSheet key={open.setup.path} project={open.setup} />}
      {open.guarded && <GuardedSheet />}
      {open.stopGuarding && <StopGuardingDialog project={open.stopGuarding} />}
    </div>
  );
}
