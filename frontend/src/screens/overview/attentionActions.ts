// What the overview's attention buttons do: retry the service, connect, set a project up, drop a missing one.

import type { DashboardProject } from '../../lib/types';
import { navigate } from '../../router';
import { saveGuardedList } from '../../state/guarded';
import { serviceStore } from '../../state/service';
import { openSetupSheet } from '../../state/sheets';
import { showToast } from '../../state/toast';
import type { AttentionItem } from '../overviewModel';

/**
 * Takes a missing folder off the guarded list, in turn with every other save of it, and records no
 * activity; a failure leaves it listed and says nothing.
 */
async function removeProject(project: DashboardProject): Promise<void> {
  try {
    await saveGuardedList((list) => list.filter((p) => p !== project.path), { record: false });
  } catch {
    return;
  }
  showToast(`${project.name} is no longer guarded`);
}

export function runAction(item: AttentionItem): void {
  switch (item.action) {
    case 'retry':
      void serviceStore.refresh();
      break;
    case 'connect':
      navigate('setupConnect');
      break;
    case 'setup':
      openSetupSheet(item.project!);
      break;
    case 'remove':
      void removeProject(item.project!);
      break;
  }
}

export function actionLabel(item: AttentionItem): string {
  return item.project ? `${item.label} · ${item.project.name}` : item.label;
}
