// The one way to the program. Inside the program it calls the page bridge object that the web
// view injects; in a browser preview it answers from the sample data kept in the page.

import { isDesktop } from '../lib/mode';
import { listenPreview } from './events';
import { previewAnswer } from './preview';

type Unlisten = () => void;

interface ShellBridge {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Unlisten | Promise<Unlisten>;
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

/** Subscribes to a program event; the returned function ends the subscription. */
export function subscribe(event: string, handler: (payload: unknown) => void): Unlisten {
  let active = true;
  const local = (payload: unknown) => {
    if (active) handler(payload);
  };
  if (!isDesktop()) {
    const unlisten = listenPreview(event, local);
    return () => {
      active = false;
      unlisten();
    };
  }
  // The shell is asked at once, so a call made right after this one finds the subscription.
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

/** Moves the window with the pointer (a press on the drag region). */
export function startDragging(): void {
  if (isDesktop()) window.vellomarShell?.startDragging();
}

/** Zooms or unzooms the window (a double click on the drag region). */
export function toggleMaximize(): void {
  if (isDesktop()) window.vellomarShell?.toggleMaximize();
}
