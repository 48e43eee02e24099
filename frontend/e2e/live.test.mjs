import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { bridgeScript, callsOf } from './fake-bridge.mjs';
import { openBrowser, openRoute, screenshot } from './support.mjs';

const SAMPLE = '/Users/alex/code';

async function guard(page, names) {
  await openRoute(page, '/live');
  await page.evaluate((g) => localStorage.setItem('vellomar-pro.setup', JSON.stringify({ complete: true, guarded: g })), names.map((n) => `${SAMPLE}/${n}`));
  await page.reload();
}

describe('live sessions with the preview samples', () => {
  let b;
  let page;
  before(async () => {
    b = await openBrowser();
    page = b.page;
    await guard(page, ['atlas-web', 'billing-api', 'field notes', 'mobile-app']);
  });
  after(async () => b.close());

  const list = () => page.getByRole('listbox', { name: 'Sessions' });

  it('lists the running session first and shows the selected one beside the list', async () => {
    await page.getByText('1 live · 4 in the last 7 days').waitFor();
    assert.deepEqual(await list().locator('h2').allTextContents(), ['Live now', 'Recent']);
    assert.deepEqual(await list().locator('.list-row .row-name').allTextContents(), [
      'Tidy the checkout form validation',
      'Retry failed invoice webhooks',
      'Untitled session',
      'Offline sync for the notes list',
    ]);
    assert.deepEqual(await list().locator('.row-right .mono').allTextContents(), ['47 min · 1.5 MB', '1 h 01 · 1000 KB', 'spans 2 days · 1 KB', '56 KB']);
    assert.equal(await list().getByRole('button', { name: 'atlas-web actions' }).count(), 1);
    const panel = page.getByRole('complementary', { name: 'Session: Tidy the checkout form validation' });
    assert.equal(await panel.locator('.panel-sub').textContent(), 'Live · feature/checkout-form');
    await panel.getByText('Read from Claude Code’s transcript · updates every 10 s').waitFor();
    await screenshot(page, 'live.png');
    await list().getByRole('option').nth(2).click();
    const other = page.getByRole('complementary', { name: 'Session: field notes' });
    assert.match(await other.locator('.panel-sub').textContent(), /^Ended \d+ h ago$/);
    assert.equal(await other.locator('dd').nth(1).textContent(), 'spans 2 days');
  });

  it('filters, changes the range and says when nothing matches', async () => {
    await page.getByRole('group', { name: 'Time range' }).getByRole('button', { name: 'Today' }).click();
    await page.getByText('1 live · 4 in today').waitFor();
    assert.equal(await page.getByRole('button', { name: 'Today' }).getAttribute('aria-pressed'), 'true');
    await page.getByRole('searchbox', { name: 'Filter sessions' }).fill('MAIN');
    assert.equal(await list().getByRole('option').count(), 2);
    await page.getByRole('searchbox', { name: 'Filter sessions' }).fill('no such session');
    await page.getByText('No sessions match.').waitFor();
    await page.getByText('Select a session to read it.').waitFor();
  });

  it('with no guarded project says so', async () => {
    await guard(page, []);
    await page.getByText('No projects are guarded yet. Add some from Overview to see their sessions here.').waitFor();
    assert.equal(await list().count(), 0);
  });

  it('left no page error', () => assert.deepEqual(b.errors, []));
});

describe('live sessions against the program', () => {
  let b;
  let page;
  before(async () => {
    b = await openBrowser();
    page = b.page;
    await page.addInitScript(
      bridgeScript(`() => ({
        dashboard: { projects: [{ path: '/srv/app', display: '/srv/app', name: 'app', git: true, vellomar: true, lastUsed: null, exists: true, sessionsThisWeek: 0, lastActivity: null, live: false }], live: [], recentSessions: [], plugin: null, claudeFound: true, generatedAt: 1 },
        sessions_list: (args) => {
          if (args.days === 30) throw 'The setup file could not be read';
          return [];
        },
      })`),
    );
    await openRoute(page, '/live');
  });
  after(async () => b.close());

  it('asks for the chosen range and shows a failed read above the list', async () => {
    await page.getByText('No Claude Code sessions in your guarded projects in this time.').waitFor();
    await page.getByRole('button', { name: '30 days' }).click();
    await page.getByRole('alert').getByText('Couldn’t read the sessions: The setup file could not be read').waitFor();
    const asked = await callsOf(page, 'sessions_list');
    assert.deepEqual(asked.slice(0, 2), [{ days: 7 }, { days: 30 }]);
  });

  it('left no page error', () => assert.deepEqual(b.errors, []));
});
