// The built page inside the real program under Xvfb, through the desktop test program
// (vellomar-pro-probe: the program with an outlet that runs scripts in a window's page and prints
// what the page reports). Run after the C++ build:
//   VELLOMAR_PROBE=build/tests/e2e/desktop/vellomar-pro-probe npm run e2e:desktop
// Without VELLOMAR_PROBE it says so and skips.
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';

const PROBE = process.env.VELLOMAR_PROBE;
// How long a step waits in the page for what it checks: far more than it takes on a busy machine.
const PAGE_PATIENCE_MS = 20000;
// How long the rest test waits for the polls it counts: over three times the longest the ticker's
// phase allows (25 s), for a busy machine.
const REST_PATIENCE_MS = 90000;

describe('the page inside the program', { skip: PROBE ? false : 'VELLOMAR_PROBE is not set' }, () => {
  let probe;
  let dir;
  const waiting = new Map();
  const called = []; // the commands the pages called, as "window command"

  before(() => {
    dir = mkdtempSync(join(tmpdir(), 'vellomar-page-'));
    mkdirSync(join(dir, 'home'));
    mkdirSync(join(dir, 'run'), { mode: 0o700 });
    probe = spawn('xvfb-run', ['-a', '-s', '-screen 0 1600x1000x24', PROBE], {
      env: { HOME: join(dir, 'home'), XDG_RUNTIME_DIR: join(dir, 'run'), PATH: process.env.PATH, NO_AT_BRIDGE: '1', GDK_BACKEND: 'x11', LANG: 'C.UTF-8' },
      stdio: ['pipe', 'pipe', 'ignore'],
      detached: true, // its own process group, so that the program under xvfb-run ends with it
    });
    createInterface({ input: probe.stdout }).on('line', (line) => {
      let message;
      try {
        message = JSON.parse(line);
      } catch {
        return;
      }
      if (message.command) called.push(`${message.window} ${message.command}`);
      const step = message.report?.step;
      if (step && waiting.has(step)) {
        waiting.get(step)(message.report);
        waiting.delete(step);
      }
    });
  });

  after(() => {
    try {
      process.kill(-probe.pid, 'SIGTERM');
    } catch {
      // already gone
    }
    rmSync(dir, { recursive: true, force: true });
  });

  // Runs `body` in a window's page (retrying while the page loads) and gives what it put in `r`;
  // `patience` is how long one try waits for the report. In the body, `await until(() => …)`
  // waits for what the page is to show (failing the step after PAGE_PATIENCE_MS), and
  // `await quiet(ms)` until no node of the page has changed for that long.
  async function ask(step, body, { window = 'main', patience = 1500, started } = {}) {
    if (started) waiting.set(`${step}-start`, started);
    const script = `(async () => { if (!window.vellomarShell || document.readyState !== 'complete') return;
      const pause = (ms) => new Promise((d) => setTimeout(d, ms));
      const until = async (ok, what = 'the page') => {
        for (const end = Date.now() + ${PAGE_PATIENCE_MS}; !ok(); await pause(50)) {
          if (Date.now() > end) throw new Error(what + ' did not come');
        }
      };
      const quiet = async (ms) => {
        let last = Date.now();
        const watch = new MutationObserver(() => (last = Date.now()));
        watch.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
        try {
          await until(() => Date.now() - last >= ms, 'a quiet page');
        } finally {
          watch.disconnect();
        }
      };
      const r = { step: ${JSON.stringify(step)} }; ${body};
      await vellomarShell.invoke('e2e_report', r); })().catch((e) =>
      vellomarShell.invoke('e2e_report', { step: ${JSON.stringify(step)}, failure: String(e) }));`;
    for (let i = 0; i < 30; i++) {
      const reply = new Promise((resolve) => {
        waiting.set(step, resolve);
        setTimeout(() => resolve(null), patience);
      });
      probe.stdin.write(`${JSON.stringify({ eval: window, script })}\n`);
      const report = await reply;
      if (report) {
        assert.equal(report.failure, undefined, report.failure);
        return report;
      }
    }
    throw new Error(`the page never reported ${step}`);
  }

  it('runs in desktop mode on Linux', async () => {
    const r = await ask('mode', "r.hash = location.hash; r.platform = document.documentElement.dataset.platform; r.desktop = document.documentElement.classList.contains('mode-desktop'); r.mac = document.documentElement.classList.contains('platform-mac'); r.heading = document.querySelector('h1')?.textContent");
    assert.deepEqual(r, { step: 'mode', hash: '#/launch', platform: 'linux', desktop: true, mac: false, heading: 'Starting Vellomar Pro' });
  });

  it('shows the shell with the program’s answers', async () => {
    const r = await ask('shell', "location.hash = '#/'; await until(() => document.querySelector('.service-title-text') && document.querySelector('.row-btn')); r.card = document.querySelector('.service-title-text')?.textContent; r.drag = document.querySelector('[data-drag-region]').getBoundingClientRect().height; r.empty = document.querySelector('.row-btn')?.textContent");
    assert.equal(r.drag, 0);
    assert.ok(['Pro service running', 'Pro service stopped', 'Checking the Pro service…'].includes(r.card), r.card);
    assert.equal(r.empty, 'Pick the projects to guard…');
  });

  it('reads the setup from the program in the guarded-projects sheet', async () => {
    const r = await ask('sheet', "document.dispatchEvent(new KeyboardEvent('keydown', { key: 'n', ctrlKey: true, bubbles: true, cancelable: true })); await until(() => document.querySelector('[role=dialog] h2') && !document.querySelector('[role=dialog]').textContent.includes('Reading Claude Code’s project list…')); const s = document.querySelector('[role=dialog]'); r.title = s?.querySelector('h2')?.textContent; r.error = s?.querySelector('[role=alert]')?.textContent ?? null; r.save = s?.querySelector('.btn-primary')?.textContent; r.setup = await vellomarShell.invoke('get_setup')");
    assert.equal(r.title, 'Guarded projects');
    assert.equal(r.error, null);
    assert.equal(r.save, 'Save · 0');
    assert.deepEqual(r.setup.guarded, []);
  });

  it('loads its fonts and everything else from its own files', async () => {
    const r = await ask('files', `await Promise.all(['400 13px Inter', '700 13px Inter', '400 13px "Geist Mono"', '500 13px "Geist Mono"'].map((f) => document.fonts.load(f)));
      await document.fonts.load('400 13px "Geist Mono"', '\\u2500');
      r.loaded = [...document.fonts].filter((f) => f.status === 'loaded').map((f) => f.family + ' ' + f.weight);
      r.origin = location.origin;
      r.files = [...document.querySelectorAll('link[href], script[src]')].map((e) => e.href || e.src);
      r.elsewhere = await fetch('http://127.0.0.1:9/').then(() => 'reached', () => 'refused')`);
    for (const face of ['Inter 400', 'Inter 700', 'Geist Mono 400', 'Geist Mono 500']) assert.ok(r.loaded.includes(face), face);
    assert.equal(r.files.length, 2);
    for (const url of r.files) assert.ok(url.startsWith(`${r.origin}/assets/`), url);
    assert.equal(r.elsewhere, 'refused');
  });

  // The program is left alone for hours with the overview shown and the panel hidden, its stores
  // polling all the while: a poll whose reply says what the last one said changes no node of either
  // page, and so costs no layout or paint.
  for (const [window, route] of [
    ['main', '#/'],
    ['menubar', '#/menubar'],
  ]) {
    it(`changes nothing in the ${window} window’s page when the polls bring nothing new`, async () => {
      // The page watches until the program has seen the polls counted below, however long the
      // ticker's phase makes that take: a page that subscribed just past half a period polls
      // next 1.5 periods later, so two dashboard polls may take 25 s from the watch's start.
      let from = 0;
      const polls = (command) => called.slice(from).filter((c) => c === `${window} ${command}`).length;
      let counting;
      const counted = () => {
        if (polls('service_status') < 3 || polls('dashboard') < 2) return;
        clearInterval(counting);
        probe.stdin.write(`${JSON.stringify({ eval: window, script: 'window.vellomarPollsCounted = true' })}\n`);
      };
      try {
        const r = await ask(
          `rest-${window}`,
          `if (location.hash !== '${route}') location.hash = '${route}';
          // The screen has drawn what its first replies brought once it has held still a while.
          await quiet(2000);
          await vellomarShell.invoke('e2e_report', { step: 'rest-${window}-start' });
          const changed = [];
          const watch = new MutationObserver((records) => changed.push(...records.map((m) => m.type + ' ' + (m.target.className || m.target.nodeName))));
          watch.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
          for (const end = Date.now() + ${REST_PATIENCE_MS}; !window.vellomarPollsCounted; await pause(100)) {
            if (Date.now() > end) throw new Error('the polls did not come');
          }
          changed.push(...watch.takeRecords().map((m) => m.type + ' ' + (m.target.className || m.target.nodeName)));
          watch.disconnect();
          r.changed = changed`,
          {
            window,
            patience: REST_PATIENCE_MS + 30000,
            started: () => {
              from = called.length;
              counting = setInterval(counted, 100);
            },
          },
        );
        assert.ok(polls('service_status') >= 3, `service_status polled ${polls('service_status')} times`);
        assert.ok(polls('dashboard') >= 2, `dashboard polled ${polls('dashboard')} times`);
        assert.deepEqual(r.changed, []);
      } finally {
        clearInterval(counting);
      }
    });
  }
});
