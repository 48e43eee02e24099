// A stand-in for the program's page bridge: records every call and answers from a script.

import { render } from 'preact';
import { vi } from 'vitest';
import { RUNTIME_MARKER } from '../src/lib/mode';

export type Handler = (args: Record<string, unknown>) => unknown;

export interface FakeShell {
  calls: { command: string; args: Record<string, unknown> }[];
  log: string[];
  answers: Record<string, Handler>;
  emit(event: string, payload: unknown): void;
  listening(event: string): number;
}

/** Puts the page in desktop mode on the given platform with a fake bridge. */
export function installFakeShell(platform = 'linux'): FakeShell {
  document.documentElement.dataset.runtime = RUNTIME_MARKER;
  document.documentElement.dataset.platform = platform;
  const listeners = new Map<string, Set<(p: unknown) => void>>();
  const fake: FakeShell = {
    calls: [],
    log: [],
    answers: {},
    emit(event, payload) {
      for (const h of [...(listeners.get(event) ?? [])]) h({ event, payload }); // as the program's bridge does
    },
    listening(event) {
      return listeners.get(event)?.size ?? 0;
    },
  };
  window.vellomarShell = {
    invoke(command, args) {
      fake.calls.push({ command, args });
      fake.log.push(`invoke ${command}`);
      const answer = fake.answers[command];
      if (!answer) return Promise.reject(`command ${command} not found`);
      try {
        return Promise.resolve(answer(args));
      } catch (error) {
        return Promise.reject(error);
      }
    },
    listen(event, handler) {
      fake.log.push(`listen ${event}`);
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      set.add(handler);
      return () => {
        fake.log.push(`unlisten ${event}`);
        set.delete(handler);
      };
    },
    startDragging() {
      fake.log.push('startDragging');
    },
    toggleMaximize() {
      fake.log.push('toggleMaximize');
    },
  };
  return fake;
}

export function usePreviewMode(): void {
  delete document.documentElement.dataset.runtime;
  delete document.documentElement.dataset.platform;
  delete window.vellomarShell;
}

/** A fresh element at the end of the document for a test to render into. */
export function mountRoot(): HTMLElement {
  const root = document.createElement('div');
  document.body.append(root);
  return root;
}

/** Takes down what was rendered into `root`, so that its effects clean up, and then the element. */
export function unmountRoot(root: HTMLElement): void {
  render(null, root);
  root.remove();
}

/**
 * Resolves after one macrotask. By then every promise callback and microtask queued before it has
 * run (the page takes a reply and renders a hook's new state in those) and a signal's change has
 * reached the DOM, however busy the machine: a check that a given reply was dropped, or that typing
 * changed nothing, waits for this. Whatever takes longer than that (effects, the replies they ask
 * for) is waited for with `until`.
 */
export const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

/** How long `until` waits: far more than any step takes, even on a busy two-core machine. */
const PATIENCE_MS = 5000;

/**
 * Waits until `check` stops throwing — its `expect`s hold — and returns what it returned; after
 * PATIENCE_MS it fails with the last of its failures. It is for real timers: under fake ones
 * vi.waitFor moves them on at each try.
 */
export function until<T>(check: () => T): Promise<T> {
  return vi.waitFor(check, { timeout: PATIENCE_MS, interval: 5 });
}

/** Lets pending promise callbacks run under fake timers. */
export async function flush(): Promise<void> {
  for (let i = 0; i < 10; i++) await Promise.resolve();
}
