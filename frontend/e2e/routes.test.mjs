import { readFileSync } from 'node:fs';
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { openRoute, screenshot, suiteBrowser, waitForRoute } from './support.mjs';

// The route table, read from its source so that every route it lists is opened here.
const source = readFileSync(new URL('../src/routes.ts', import.meta.url), 'utf8');
const routes = [...source.matchAll(/\{ path: '([^']+)', key: '(\w+)', title: '([^']+)', inShell: (true|false)\b/g)].map(
  ([, path, key, title, inShell]) => ({ path, key, title, inShell: inShell === 'true' }),
);
const SAMPLE_ID = '/Users/alex/code/field notes';
// The built screens show their own headings; the others show the route's title.
const HEADINGS = {
  states: 'When things aren’t green',
  kit: 'Components',
  overview: /^Good (morning|afternoon|evening), /,
  projectDetail: 'field notes',
  repair: 'field notes',
  addProject: 'Projects',
  featureMap: 'No guarded projects',
  // The settings sections head themselves with their label.
  settingsGeneral: 'General',
  settingsAccount: 'Account',
  settingsTools: 'Tools',
  settingsUpdates: 'Updates',
  settingsPrivacy: 'Privacy',
  settingsAdvanced: 'Advanced',
  menuBar: 'Vellomar Pro',
  // The palette lies over the overview.
  palette: /^Good (morning|afternoon|evening), /,
  launch: 'Starting Vellomar Pro',
  onboarding: 'Sign in to Vellomar Pro',
  setupProjects: 'Pick the projects to guard',
  setupDone: 'You’re all set',
};
// Routes that replace themselves by another.
const REDIRECTS = {
  repair: `/projects/${encodeURIComponent(SAMPLE_ID)}?run=check`,
  addProject: '/projects',
};
// Screens that change once the preview's samples have answered: each is checked in the state the
// samples give, not in whichever the machine's speed shows first.
const SETTLED = {
  // A fresh browser guards no project, which the maps screen says once the dashboard answered.
  featureMap: (page) => page.getByRole('heading', { name: 'No guarded projects' }).waitFor(),
  // With its first check done the launch has learned the sample account's address, so that the
  // code screen opened after it keeps its place.
  launch: (page) => page.getByRole('list', { name: 'Start-up checks' }).locator('.is-done').first().waitFor(),
};

describe('every route of the table opens', () => {
  const b = suiteBrowser();

  it('reads the whole table', () => assert.equal(routes.length, 27));

  for (const route of routes) {
    it(`${route.path} (${route.key})`, async () => {
      const path = route.path.replace(':id', encodeURIComponent(SAMPLE_ID));
      await openRoute(b.page, path);
      if (REDIRECTS[route.key]) await waitForRoute(b.page, REDIRECTS[route.key]);
      else assert.equal(new URL(b.page.url()).hash, `#${path}`);
      await SETTLED[route.key]?.(b.page);
      const heading = await b.page.locator('h1').first().textContent();
      const expected = HEADINGS[route.key] ?? route.title;
      if (expected instanceof RegExp) assert.match(heading, expected);
      else assert.equal(heading, expected);
      assert.equal(await b.page.locator('aside.sidebar').count(), route.inShell ? 1 : 0);
      if (route.path.includes(':id') && !(route.key in HEADINGS)) assert.equal(await b.page.locator('.placeholder-id').textContent(), SAMPLE_ID);
    });
  }

  it('a path that matches no route becomes "/"', async () => {
    for (const bad of ['/nowhere', '/projects/%E0%A4%A']) {
      await openRoute(b.page, bad);
      await waitForRoute(b.page, '/');
      assert.match(await b.page.locator('h1').textContent(), HEADINGS.overview);
    }
  });

  it('a page without a fragment starts at the launch route', async () => {
    await b.page.goto(new URL('./', b.page.url()).href.split('#')[0]);
    await waitForRoute(b.page, '/launch');
  });

  it('loads its fonts from its own files and asks nothing of any other origin', async () => {
    await openRoute(b.page, '/kit');
    await b.page.evaluate(() => document.fonts.ready);
    const loaded = await b.page.evaluate(async () => {
      await Promise.all([document.fonts.load('400 13px Inter'), document.fonts.load('700 13px Inter'), document.fonts.load('400 13px "Geist Mono"')]);
      return [...document.fonts].filter((f) => f.status === 'loaded').map((f) => `${f.family} ${f.weight}`);
    });
    assert.ok(loaded.includes('Inter 400') && loaded.includes('Inter 700') && loaded.includes('Geist Mono 400'), loaded.join(', '));
    await screenshot(b.page, 'kit.png');
    assert.deepEqual(b.foreign, []);
    assert.deepEqual(b.errors, []);
  });

  it('the preview is not the desktop mode', async () => {
    assert.equal(await b.page.evaluate(() => document.documentElement.classList.contains('mode-preview')), true);
  });
});
