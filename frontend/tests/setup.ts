// Preact runs effects on the next animation frame; here they run after the next macrotask, so
// that a test that waits for one sees them, however busy the machine is.
import { options } from 'preact';

options.requestAnimationFrame = (callback) => void setTimeout(callback, 0);
