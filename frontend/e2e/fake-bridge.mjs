// A page bridge for the end-to-end checks of the screens: the page runs in desktop mode, every
// command call is recorded with its arguments in window.__calls, and the answers come from the
// test. `answers` is the source of a function that returns {command: value or (args) => value};
// a thrown value becomes the command's rejection, a command without an answer is "not found", and
// so is one answered `undefined`, which takes away one of the answers every page gets.
import { readFileSync } from 'node:fs';

const cmake = readFileSync(new URL('../../CMakeLists.txt', import.meta.url), 'utf8');
export const RUNTIME_MARKER = /set\(\s*VELLOMAR_RUNTIME_MARKER\s+"([^"]+)"/.exec(cmake)[1];

/** Answers every page needs to show the shell: a signed-in account, a running service. */
export const SHELL_ANSWERS = `{
  account_get: { email: 'sam@example.com', name: 'Sam Lee' },
  get_setup: { complete: true, method: 'email', account: 'sam@example.com', guarded: [], openAtLogin: true, completedAt: null },
  service_status: { running: true, error: null, port: 47821, startedAt: 1, pausedUntil: null, hooksServed: 0, editsHeld: 0, toolCalls: 0, lastHookAt: null, connected: [], playbookRelease: '2026.10.2', roles: [] },
  pro_plugin_status: { installed: true, enabled: true, version: '0.1.0', error: null },
  activity_record: null,
}`;

export function bridgeScript(answers, platform = 'linux') {
  return `const mark = () => {
  document.documentElement.dataset.runtime = ${JSON.stringify(RUNTIME_MARKER)};
  document.documentElement.dataset.platform = ${JSON.stringify(platform)};
};
if (document.documentElement) mark();
else new MutationObserver((_, o) => document.documentElement && (o.disconnect(), mark())).observe(document, { childList: true });
window.__calls = [];
// Events the test sends with window.__emit(event, payload) reach the page's subscriptions as the program's do.
window.__listeners = {};
window.__emit = (event, payload) => [...(window.__listeners[event] ?? [])].forEach((h) => h({ event, payload }));
window.__answers = Object.assign(${SHELL_ANSWERS}, (${answers})());
window.vellomarShell = {
  invoke(command, args) {
    window.__calls.push({ command, args });
    if (window.__answers[command] === undefined) return Promise.reject('command ' + command + ' not found');
    const answer = window.__answers[command];
    try {
      return Promise.resolve(typeof answer === 'function' ? answer(args) : answer);
    } catch (error) {
      return Promise.reject(error);
    }
  },
  listen(event, handler) {
    (window.__listeners[event] ??= new Set()).add(handler);
    return () => window.__listeners[event].delete(handler);
  },
  startDragging() {},
  toggleMaximize() {},
};`;
}

/** The recorded calls of one command, as their argument objects. */
export async function callsOf(page, command) {
  return page.evaluate((c) => window.__calls.filter((x) => x.command === c).map((x) => x.args), command);
}
