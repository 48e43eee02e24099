// Preact runs effects on the next animation frame; here they run after the next macrotask, so
// that a test that waits for one sees them, however busy the machine is.
import { options } from 'preact';
import { beforeEach } from 'vitest';
import { resetTicker } from '../src/state/ticker';

options.requestAnimationFrame = (callback) => void setTimeout(callback, 0);

// Each case starts with no periodic task of an earlier one and the ticker's time at zero, as a
// page does when it loads; otherwise a task a case left behind would run in the next.
beforeEach(() => resetTicker());
