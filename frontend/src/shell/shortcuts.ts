// The main window's keyboard shortcuts: Command on a Mac, Control elsewhere; never with Alt or Shift.

import { usesCommandKey } from '../lib/mode';
import { navigate } from '../router';
import { dashboardStore } from '../state/dashboard';
import { openGuardedSheet } from '../state/sheets';

const ACTIONS: Record<string, () => void> = {
  k: () => navigate('palette'),
  n: () => openGuardedSheet(),
  ',': () => navigate('settingsGeneral'),
  o: () => navigate('overview'),
  r: () => void dashboardStore.refresh(),
};

export function onShortcutKey(e: KeyboardEvent): void {
  const withModifier = usesCommandKey() ? e.metaKey : e.ctrlKey;
  if (!withModifier || e.altKey || e.shiftKey) return;
  const action = ACTIONS[e.key.toLowerCase()];
  if (!action) return;
  e.preventDefault();
  action();
}

/** Turns the shortcuts on; the returned function turns them off. */
export function enableShortcuts(): () => void {
  document.addEventListener('keydown', onShortcutKey);
  return () => document.removeEventListener('keydown', onShortcutKey);
}
