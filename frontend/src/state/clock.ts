// The page clock behind the texts that tell an age or a time left ("5 min ago", "1 h 05",
// "59 min left"). Such a text used to move on whenever a store's poll drew its screen anew; now
// that a poll that brings nothing new draws nothing, the clock moves them on instead. It ticks
// only while something shows a time and only while the page is visible (nobody reads the ages of
// a hidden window), and ticks at once when the page shows again.

import { computed, signal } from '@preact/signals';
import { nowSecs } from '../lib/helpers';
import { every } from './ticker';

export const CLOCK_PERIOD_MS = 5000;

let stop: (() => void) | null = null;

function tick(): void {
  clock.value = nowSecs();
}

function start(): void {
  if (stop === null && !document.hidden) stop = every(CLOCK_PERIOD_MS, tick);
}

function pause(): void {
  if (stop !== null) stop();
  stop = null;
}

function onVisibility(): void {
  if (document.hidden) {
    pause();
  } else {
    tick();
    start();
  }
}

/** Whole seconds, moved on every tick. Views read it to be drawn again on each tick; their texts take the time itself from `nowSecs`. */
export const clock = signal(nowSecs(), {
  watched() {
    document.addEventListener('visibilitychange', onVisibility);
    start();
  },
  unwatched() {
    document.removeEventListener('visibilitychange', onVisibility);
    pause();
  },
});

/** The local hour, as of the last tick; it changes with the day too. */
export const clockHour = computed(() => new Date(clock.value * 1000).getHours());

/** The current time in whole seconds, for a view that is to be drawn again on every tick of the clock. */
export function useNow(): number {
  void clock.value;
  return nowSecs();
}
