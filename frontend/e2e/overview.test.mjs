import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { callsOf, guard, openRoute, screenshot, suiteBrowser, withProgram } from './support.mjs';

describe('overview with the preview samples', () => {
  const b = suiteBrowser();
  const { page } = b;

  it('shows readiness, attention, tiles, the week and the live session', async () => {
    await guard(page, ['atlas-web', 'field notes', 'infra'], '/');
    await page.getByRole('heading', { name: '1 of 3 projects are ready.' }).waitFor();
    // The sample account arrives after a moment; until then the greeting names the placeholder.
    await page.getByRole('heading', { level: 1, name: /^Good (morning|afternoon|evening), Alex$/ }).waitFor();
    assert.equal(
      await page.locator('.status-block .card-line').textContent(),
      '2 things need attention — field notes: no .vellomar folder, so the edit guard has nothing to protect.',
    );
    assert.equal(await page.locator('.status-block .chip').textContent(), 'Claude Code running in 1 session');
    const attention = page.getByRole('region', { name: 'Needs attention' });
    assert.equal(await attention.locator('.badge').textContent(), '2');
    assert.deepEqual(await attention.locator('.attention-row .btn').allTextContents(), ['Set up Vellomar', 'Remove']);
    assert.deepEqual(await page.locator('.tile-value').allTextContents(), ['3', '1', '18', '0.1.0']);
    assert.equal(await page.getByRole('button', { name: 'atlas-web: live now. Project actions' }).count(), 1);
    assert.equal(await page.getByRole('button', { name: 'field notes: needs attention. Project actions' }).count(), 1);
    const chart = await page.locator('.bars').getAttribute('aria-label');
    assert.match(chart, /^Sessions per day: (\S+ \d+, ){6}Today \d+$/);
    const panel = page.getByRole('complementary', { name: 'Live session' });
    await panel.getByText('Tidy the checkout form validation', { exact: false }).waitFor();
    assert.equal(await panel.locator('.panel-sub').textContent(), 'Live · feature/checkout-form · last ran Edit');
    assert.equal(await panel.locator('.bubble').count(), 4);
    assert.match(await panel.locator('.bubble-label').first().textContent(), /^You · \d\d:\d\d$/);
    await screenshot(page, 'overview.png');
  });

  it('the status button sets up the first project that needs it', async () => {
    await page.getByRole('button', { name: 'Set up Vellomar · field notes' }).click();
    await page.getByRole('dialog', { name: 'Set up Vellomar in field notes' }).waitFor();
    await page.keyboard.press('Escape');
    await page.getByRole('dialog').waitFor({ state: 'detached' });
  });

  it('"Refresh" turns into "Refreshing…" and ends with "Up to date"', async () => {
    await page.getByRole('button', { name: 'Refresh' }).click();
    await page.getByRole('status').getByText('Up to date').waitFor();
  });

  it('with no guarded project shows the hero and nothing else of the main column', async () => {
    await guard(page, [], '/');
    await page.getByRole('heading', { name: 'No projects guarded yet.' }).waitFor();
    assert.equal(await page.locator('.tiles').count(), 0);
    await page.getByText('No sessions in your guarded projects yet.').waitFor();
    await page.getByRole('button', { name: 'Pick projects' }).click();
    await page.getByRole('dialog', { name: 'Guarded projects' }).waitFor();
  });

  it('left no page error', () => assert.deepEqual(b.errors, []));
});

describe('overview against the program', () => {
  const b = suiteBrowser({ answers: `() => ({ dashboard: () => { throw 'The setup file could not be read'; } })` });
  const { page } = b;

  it('a failed first read shows the error card over the before-data regions', async () => {
    await openRoute(page, '/');
    await page.getByRole('alert').filter({ hasText: 'Couldn’t read this computer’s projects: The setup file could not be read' }).waitFor();
    await page.getByRole('heading', { name: 'Reading this computer…' }).waitFor();
    await page.getByText('Nothing needs you right now.').waitFor();
    assert.equal(await page.getByRole('heading', { name: 'No projects guarded yet.' }).count(), 0);
    assert.deepEqual(await page.locator('.tile-note').nth(3).textContent(), 'checking');
  });

  it('"Remove" takes a missing folder off the saved list', () =>
    withProgram(
      `() => {
        let guarded = ['/home/sam/app', '/home/sam/gone'];
        const project = (name, exists) => ({ path: '/home/sam/' + name, display: '~/' + name, name, git: true, vellomar: exists, lastUsed: null, exists, sessionsThisWeek: 0, lastActivity: null, live: false });
        return {
          get_setup: () => ({ complete: true, method: 'email', account: 'sam@example.com', guarded, openAtLogin: false, completedAt: '2026-01-01T00:00:00Z' }),
          save_setup: (args) => { guarded = args.state.guarded; return null; },
          dashboard: () => ({ projects: guarded.map((p) => project(p.split('/').pop(), p.endsWith('app'))), live: [], recentSessions: [], plugin: null, claudeFound: true, generatedAt: 1 }),
        };
      }`,
      async (page) => {
        await openRoute(page, '/');
        await page.getByRole('button', { name: 'Remove · gone' }).click();
        await page.getByRole('status').getByText('gone is no longer guarded').waitFor();
        assert.deepEqual(await callsOf(page, 'save_setup'), [
          { state: { complete: true, method: 'email', account: 'sam@example.com', guarded: ['/home/sam/app'], openAtLogin: false, completedAt: '2026-01-01T00:00:00Z' } },
        ]);
        assert.deepEqual(await callsOf(page, 'activity_record'), []);
        const polls = await callsOf(page, 'dashboard');
        assert.deepEqual(polls.at(-1), { includePlugin: true });
        await page.getByRole('heading', { name: '1 of 1 project is ready.' }).waitFor();
      },
    ));

  it('left no page error', () => assert.deepEqual(b.errors, []));
});
