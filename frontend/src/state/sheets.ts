// Which of the page's sheets is open: one record for the whole page.

import { signal } from '@preact/signals';
import type { ProjectRef } from '../lib/types';

export interface SheetState {
  setup: ProjectRef | null;
  guarded: boolean;
  stopGuarding: ProjectRef | null;
}

const closed: SheetState = { setup: null, guarded: false, stopGuarding: null };

export const sheets = signal<SheetState>(closed);

export const openSetupSheet = (project: ProjectRef) => (sheets.value = { ...sheets.value, setup: project });
export const openGuardedSheet = () => (sheets.value = { ...sheets.value, guarded: true });
export const openStopGuarding = (project: ProjectRef) => (sheets.value = { ...sheets.value, stopGuarding: project });
export const closeSheets = () => (sheets.value = closed);
