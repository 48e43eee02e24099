// The one way to the program. Inside the program it calls the page bridge object that the web
// view injects; in a browser preview it answers from the sample data kept in the page.

import { isDesktop } from '../lib/mode';
import { listenPreview } from './events';
import { previewAnswer } from './preview';

type Unlisten = () => void;

interface ShellBridge {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  /** Each event reaches the handler as `{event, payload}`. */
  listen(event: string, handler: (message: unknown) => void): Unlisten | Promise<Unlisten>;
  // The bridge script serves elements marked with data-drag-region itself (press: move the
  // window; double click: zoom), so the page only marks them.
  startDragging(): void;
  toggleMaximize(): void;
}

declare global {
  interface Window {
    vellomarShell?: ShellBridge;
  }
}

function shell(): ShellBridge {
  const bridge = window.vellomarShell;
  if (!bridge) throw new Error('The program’s page bridge is missing');
  return bridge;
}

/** Calls a command; the promise rejects with the command's error value (a text or an object). */
export function call<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  if (!isDesktop()) return previewAnswer(command, args) as Promise<T>;
  try {
    return shell().invoke(command, args) as Promise<T>;
  } catch (error) {
    return Promise.reject(error);
  }
}

// The program's bridge hands each event on as {event, payload}.
function payloadOf(message: unknown): unknown {
  return (message as { payload?: unknown } | null)?.payload ?? null;
}

/** Subscribes to a program event; the handler gets each event's payload. The returned function ends the subscription. */
export function subscribe(event: string, handler: (payload: unknown) => void): Unlisten {
  let active = true;
  if (!isDesktop()) {
    const unlisten = listenPreview(event, (payload) => active && handler(payload));
    return () => {
      active = false;
      unlisten();
    };
  }
  // The shell is asked at once, so a call made right after this one finds the subscription.
  const local = (message: unknown) => {
    if (active) handler(payloadOf(message));
  };
  let pending: Promise<Unlisten>;
  try {
    pending = Promise.resolve(shell().listen(event, local));
  } catch (error) {
    pending = Promise.reject(error);
  }
  pending.catch(() => {});
  return () => {
    // The local handler goes first, so nothing arrives after this call; then the shell is told.
    active = false;
    pending.then((unlisten) => unlisten()).catch(() => {});
  };
}
