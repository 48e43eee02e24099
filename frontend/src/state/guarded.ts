// Saving a changed list of guarded projects. Saves run one after another, page-wide: each reads the
// setup only after the one before it has written, so a quick second change can never save a list
// computed from an older setup over a newer one.

import { activityRecord, getSetup, saveSetup } from '../lib/commands';
import { dashboardStore } from './dashboard';

let queue: Promise<unknown> = Promise.resolve();

async function writeList(change: (current: string[]) => string[], record: boolean): Promise<void> {
  const setup = await getSetup();
  const before = setup.guarded;
  const after = change(before);
  await saveSetup({ ...setup, guarded: after });
  if (!record) return;
  for (const path of after) if (!before.includes(path)) activityRecord('project_guarded', path);
  for (const path of before) if (!after.includes(path)) activityRecord('project_unguarded', path);
}

/**
 * Saves the list `change` makes of the saved one, records the change (unless `record` is false),
 * then re-reads the dashboard.
 */
export async function saveGuardedList(change: (current: string[]) => string[], { record = true } = {}): Promise<void> {
  const written = queue.then(
    () => writeList(change, record),
    () => writeList(change, record),
  );
  queue = written.catch(() => {});
  await written;
  await dashboardStore.refresh();
}
