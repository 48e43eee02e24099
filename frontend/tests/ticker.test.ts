import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { every } from '../src/state/ticker';

// At rest every wake-up of the page costs far more than the calls it makes, so the periodic reads
// of all stores and screens, and of both windows, are to come in as few wake-ups as possible.
describe('the ticker', () => {
  let t0 = 0;
  beforeEach(() => {
    vi.useFakeTimers();
    t0 = Math.ceil(Date.now() / 60000) * 60000;
    vi.setSystemTime(t0);
  });
  afterEach(() => vi.useRealTimers());

  // Starts a task of `periodMs` `startMs` after t0 and keeps the times (from t0) of its runs.
  async function task(startMs: number, periodMs: number, runs: number[]) {
    await vi.advanceTimersByTimeAsync(startMs - (Date.now() - t0));
    return every(periodMs, () => runs.push(Date.now() - t0));
  }

  it('runs tasks started at different moments together on the multiples of their periods', async () => {
    const service: number[] = [];
    const dashboard: number[] = [];
    const activity: number[] = [];
    const panel: number[] = [];
    await task(1300, 5000, service);
    await task(2700, 10000, dashboard);
    await task(3100, 5000, panel); // the other window's store
    await task(4100, 30000, activity);
    await vi.advanceTimersByTimeAsync(60000 - (Date.now() - t0) + 1);
    expect(service).toEqual([5000, 10000, 15000, 20000, 25000, 30000, 35000, 40000, 45000, 50000, 55000, 60000]);
    expect(panel).toEqual(service.slice(1));
    expect(dashboard).toEqual([10000, 20000, 30000, 40000, 50000, 60000]);
    expect(activity).toEqual([30000, 60000]);
  });

  it.each([
    ['just after a multiple', 200, 5000],
    ['half a period before one', 2500, 5000],
    ['less than half a period before one', 2600, 10000],
  ])('starting %s, runs first at least half a period later', async (_, startMs, first) => {
    const runs: number[] = [];
    await task(startMs, 5000, runs);
    await vi.advanceTimersByTimeAsync(first - startMs);
    expect(runs).toEqual([first]);
  });

  it('stops for good when told, and one task stopping another in a wake-up stops it there', async () => {
    const runs: string[] = [];
    let stopB = () => {};
    const stopA = every(5000, () => {
      runs.push('a');
      stopB();
    });
    stopB = every(5000, () => runs.push('b'));
    await vi.advanceTimersByTimeAsync(5000);
    expect(runs).toEqual(['a']);
    stopA();
    stopA();
    await vi.advanceTimersByTimeAsync(30000);
    expect(runs).toEqual(['a']);
  });

  it.each([
    ['stands still', () => t0],
    ['goes back an hour', () => t0 - 3600_000],
  ])('keeps the period when the clock %s', async (_, clock) => {
    const runs: number[] = [];
    every(5000, () => runs.push(runs.length));
    await vi.advanceTimersByTimeAsync(5000);
    vi.spyOn(Date, 'now').mockImplementation(clock);
    await vi.advanceTimersByTimeAsync(20000);
    expect(runs).toHaveLength(5);
    vi.restoreAllMocks();
  });
});
