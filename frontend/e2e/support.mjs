// The test bed of every end-to-end test: Debian's Chromium through playwright-core, on the built
// page that `vite preview` serves (preview mode: the page answers from its sample data, unless a
// test puts the recording bridge of fake-bridge.mjs in front of it).
import { mkdtempSync, rmSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before } from 'node:test';
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';
import { bridgeScript } from './fake-bridge.mjs';

export { bridgeScript, callsOf, RUNTIME_MARKER, SHELL_ANSWERS } from './fake-bridge.mjs';

export const BASE_URL = process.env.E2E_BASE_URL ?? 'http://127.0.0.1:4173/';
export const OUTPUT = new URL('./output/', import.meta.url).pathname;

const FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

/** A fresh browser with an empty profile; `close` removes the profile again. */
export async function openBrowser({ width = 1440, height = 900 } = {}) {
  const profile = mkdtempSync(join(tmpdir(), 'vellomar-e2e-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: FLAGS,
    viewport: { width, height },
  });
  const foreign = [];
  context.on('request', (request) => {
    const url = request.url();
    if (!url.startsWith(new URL(BASE_URL).origin) && !url.startsWith('data:')) foreign.push(url);
  });
  const page = context.pages()[0] ?? (await context.newPage());
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  return {
    page,
    foreign,
    errors,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

/**
 * One browser for the tests of a `describe`: opened (with the recording bridge on `platform` when
 * `answers` is given, at `route` when one is, then `ready(page)`) before the first test and closed after the
 * last. Its `page` stands in for the browser's page from the first test on, so that the tests can
 * name it where the suite is declared; `errors` and `foreign` are the browser's.
 */
export function suiteBrowser({ size, answers, platform, route, ready } = {}) {
  let opened = null;
  const current = () => {
    if (!opened) throw new Error('the suite’s browser is not open: its page is for the tests and their hooks');
    return opened;
  };
  const page = new Proxy(
    {},
    {
      get(_, name) {
        const real = current().page;
        const value = real[name];
        return typeof value === 'function' ? value.bind(real) : value;
      },
    },
  );
  before(async () => {
    opened = await openBrowser(size);
    if (answers) await opened.page.addInitScript(bridgeScript(answers, platform));
    if (route) await openRoute(opened.page, route);
    if (ready) await ready(opened.page);
  });
  after(async () => opened?.close());
  return {
    page,
    get errors() {
      return current().errors;
    },
    get foreign() {
      return current().foreign;
    },
  };
}

/**
 * A browser of its own for one test, with the recording bridge answering from `answers`: runs
 * `body(page)`, then checks that the page threw nothing, and closes the browser however it ended.
 */
export async function withProgram(answers, body, size) {
  const b = await openBrowser(size);
  try {
    await b.page.addInitScript(bridgeScript(answers));
    await body(b.page);
    assert.deepEqual(b.errors, []);
  } finally {
    await b.close();
  }
}

/** Opens a route of the page, e.g. "/kit". */
export async function openRoute(page, route) {
  await page.goto(`${BASE_URL}#${route}`);
  await page.waitForSelector('#root > *');
}

/** Waits until the page's address is `route`, e.g. "/welcome". */
export async function waitForRoute(page, route, options) {
  await page.waitForFunction((hash) => location.hash === hash, `#${route}`, options);
}

/** Where the preview's sample projects live. */
export const SAMPLE = '/Users/alex/code';

/** Saves a finished setup that guards the named sample projects, and opens `route` with it. */
export async function guard(page, names, route) {
  await openRoute(page, route);
  await page.evaluate((g) => localStorage.setItem('vellomar-pro.setup', JSON.stringify({ complete: true, guarded: g })), names.map((n) => `${SAMPLE}/${n}`));
  await page.reload();
}

export async function screenshot(page, name) {
  mkdirSync(OUTPUT, { recursive: true });
  await page.screenshot({ path: join(OUTPUT, name) });
}
