// The page's one toast: a new message replaces the shown one and lives 2.6 s from then.

import { signal } from '@preact/signals';

export const TOAST_LIFE_MS = 2600;

export const toast = signal<{ id: number; text: string } | null>(null);

let timer: ReturnType<typeof setTimeout> | null = null;
let nextId = 1;

export function showToast(text: string): void {
  if (timer !== null) clearTimeout(timer);
  const id = nextId++;
  toast.value = { id, text };
  timer = setTimeout(() => {
    timer = null;
    if (toast.value?.id === id) toast.value = null;
  }, TOAST_LIFE_MS);
}
