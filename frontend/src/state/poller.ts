// Polling shared by the page-wide stores: a poll every `periodMs` while at least one view is
// subscribed, the first one at once and the others on the ticker's beat (in the same wake-ups as
// every other periodic read); `every`-th polls (the first included) are "wide" ones that also ask
// for the slower part (the plugin status). `refresh` polls at once, wide, and restarts the count.

import { every as onEvery } from './ticker';

export interface Poller {
  subscribe(): () => void;
  refresh(): Promise<void>;
}

export function createPoller(periodMs: number, every: number, poll: (wide: boolean) => Promise<void>): Poller {
  let counter = 0;
  let subscribers = 0;
  let stop: (() => void) | null = null;

  function next(): Promise<void> {
    const wide = counter % every === 0;
    counter++;
    return poll(wide);
  }

  function subscribe(): () => void {
    subscribers++;
    if (subscribers === 1) {
      void next();
      stop = onEvery(periodMs, () => void next());
    }
    let left = false;
    return () => {
      if (left) return;
      left = true;
      subscribers--;
      if (subscribers === 0 && stop !== null) {
        stop();
        stop = null;
      }
    };
  }

  function refresh(): Promise<void> {
    counter = 0;
    return next();
  }

  return { subscribe, refresh };
}
