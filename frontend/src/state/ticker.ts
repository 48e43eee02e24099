// The one timer behind every periodic read and the page clock. Each task runs on the wall-clock
// multiples of its period, so tasks whose periods divide each other (5 s, 10 s, 30 s) run in one
// wake-up, and so do the two windows' pages, which share a web process. A wake-up is what costs at
// rest: one that calls the program wakes both processes and their engines' housekeeping, several
// times the price of the calls it makes.

/** Tasks due this close together run in one wake-up. */
const GROUP_MS = 50;

interface Task {
  periodMs: number;
  due: number;
  run: () => void;
}

const tasks = new Set<Task>();
let timer: ReturnType<typeof setTimeout> | null = null;
let timerDue = 0;
// The time of the last wake-up. A timer never fires before its time, so the ticker's time is the
// later of the clock and that wake-up: a clock that stands still or goes back cannot stop the
// tasks or bunch them up.
let lastWake = 0;

const now = () => Math.max(Date.now(), lastWake);

function boundaryAfter(time: number, periodMs: number): number {
  return (Math.floor(time / periodMs) + 1) * periodMs;
}

function schedule(): void {
  if (timer !== null) clearTimeout(timer);
  timer = null;
  let due = Infinity;
  for (const task of tasks) due = Math.min(due, task.due);
  if (due === Infinity) return;
  timerDue = due;
  timer = setTimeout(fire, Math.max(0, due - now()));
}

function fire(): void {
  timer = null;
  lastWake = Math.max(lastWake, timerDue);
  const time = now();
  for (const task of [...tasks]) {
    // A task that an earlier one in this wake-up stopped is skipped.
    if (!tasks.has(task) || task.due > time + GROUP_MS) continue;
    task.due = boundaryAfter(time + GROUP_MS, task.periodMs);
    try {
      task.run();
    } catch (error) {
      console.error(error);
    }
  }
  schedule();
}

/**
 * Runs `run` every `periodMs` on the wall-clock multiples of the period until the returned function
 * is called. The first run comes at the first multiple at least half a period away, so a task that
 * has just done its work at the start does not run again at once.
 */
export function every(periodMs: number, run: () => void): () => void {
  const time = now();
  let due = boundaryAfter(time, periodMs);
  if (due - time < periodMs / 2) due += periodMs;
  const task: Task = { periodMs, due, run };
  tasks.add(task);
  schedule();
  let stopped = false;
  return () => {
    if (stopped) return;
    stopped = true;
    tasks.delete(task);
    schedule();
  };
}

/** Drops every task and the ticker's time, as a page that starts afresh has them (tests). */
export function resetTicker(): void {
  tasks.clear();
  if (timer !== null) clearTimeout(timer);
  timer = null;
  lastWake = 0;
}
