import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { showToast, toast } from '../src/state/toast';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('toast', () => {
  it('disappears 2.6 s after it was shown', () => {
    showToast('Agents resumed');
    vi.advanceTimersByTime(2599);
    expect(toast.value?.text).toBe('Agents resumed');
    vi.advanceTimersByTime(1);
    expect(toast.value).toBeNull();
  });

  it('a second one within 2.6 s replaces the first and lives its full 2.6 s', () => {
    showToast('first');
    vi.advanceTimersByTime(2000);
    showToast('second');
    expect(toast.value?.text).toBe('second');
    vi.advanceTimersByTime(2599);
    expect(toast.value?.text).toBe('second');
    vi.advanceTimersByTime(1);
    expect(toast.value).toBeNull();
  });
});
