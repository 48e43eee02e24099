import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { bridgeScript, callsOf } from './fake-bridge.mjs';
import { openBrowser, openRoute, screenshot } from './support.mjs';

const SAMPLE = '/Users/alex/code';

describe('playbooks and activity with the preview samples', () => {
  let b;
  let page;
  before(async () => {
    b = await openBrowser();
    page = b.page;
    await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
    await openRoute(page, '/playbooks');
    await page.evaluate((g) => localStorage.setItem('vellomar-pro.setup', JSON.stringify({ complete: true, guarded: g })), [`${SAMPLE}/atlas-web`]);
    await page.reload();
  });
  after(async () => b.close());

  it('playbooks: the roles with their fetches, and the builder’s text', async () => {
    await page.getByText('Served to agents by the Pro service').waitFor();
    await page.getByText('Release 2026.10.2').waitFor();
    const roles = page.getByRole('region', { name: 'Roles' });
    assert.equal(await roles.locator('.badge').textContent(), '7');
    await roles.getByText('21 fetched since Pro started').waitFor();
    assert.equal(await roles.locator('.list-row').count(), 7);
    const panel = page.getByRole('complementary', { name: 'builder playbook' });
    assert.equal(await panel.locator('.panel-sub').textContent(), '1,630 words · 12 fetches');
    await panel.getByText('This is a sample.', { exact: false }).waitFor();
    await panel.getByText('get_playbook("builder")').waitFor();
    await panel.getByRole('button', { name: 'Copy playbook' }).click();
    await page.getByRole('status').getByText('builder playbook copied').waitFor();
    assert.match(await page.evaluate(() => navigator.clipboard.readText()), /^# builder\n/);
    await roles.locator('.list-row', { hasText: 'reviewer' }).click();
    const reviewer = page.getByRole('complementary', { name: 'reviewer playbook' });
    assert.equal(await reviewer.locator('.panel-sub').textContent(), '870 words · 0 fetches');
    assert.equal(await roles.locator('.list-row', { hasText: 'reviewer' }).locator('.row-right').textContent(), '0 fetchesnot fetched yet');
    await screenshot(page, 'playbooks.png');
  });

  it('playbooks: a pause shows in the caption', async () => {
    await page.getByRole('button', { name: 'Pause for an hour' }).click();
    await page.getByText('Paused for 1 h 00: agents run without playbooks').waitFor();
    await page.getByRole('button', { name: 'Resume agents' }).click();
    await page.getByText('Served to agents by the Pro service').waitFor();
  });

  it('activity: the timeline, the selected event and the tallies', async () => {
    await openRoute(page, '/activity');
    await page.getByText('6 events · last 7 days · this computer').waitFor();
    const timeline = page.getByRole('region', { name: 'Timeline' });
    assert.deepEqual(await timeline.locator('.row-name').allTextContents(), [
      'Session running in atlas-web',
      'Vellomar set up in billing-api',
      'Pro plugin installed',
      'Signed in',
      'Session ended in billing-api',
      'Session started in billing-api',
    ]);
    const running = page.getByRole('complementary', { name: 'Event: Session running in atlas-web' });
    await running.getByText('for 47 min').waitFor();
    assert.equal(await running.getByRole('button', { name: 'atlas-web actions' }).count(), 1);
    assert.deepEqual(await running.locator('.row-actions .btn').allTextContents(), ['Project details', 'Live Sessions']);
    assert.deepEqual(await running.locator('.tally strong').allTextContents(), ['2', '2', '2']);
    assert.deepEqual(await running.locator('.lock-note > div > div').allTextContents(), [
      'Stays on this computer',
      'Sessions are read from Claude Code’s own transcripts. Vellomar Pro’s actions are kept in activity.jsonl in its settings folder.',
    ]);
    await screenshot(page, 'activity.png');
    await timeline.locator('.list-row', { hasText: 'Session ended in billing-api' }).click();
    const ended = page.getByRole('complementary', { name: 'Event: Session ended in billing-api' });
    assert.match(await ended.locator('dd').nth(3).textContent(), /^\d\d:\d\d · 1 h 00$/);
    assert.deepEqual(await ended.locator('dt').allTextContents(), ['Project', 'Session', 'Started', 'Ended', 'Transcript']);
    await ended.getByText('This project is no longer guarded.').waitFor();
    assert.equal(await ended.getByRole('button', { name: 'billing-api actions' }).count(), 0);
    await ended.getByRole('button', { name: 'Project details' }).click();
    await page.waitForFunction((h) => location.hash === h, `#/projects/${encodeURIComponent(`${SAMPLE}/billing-api`)}`);
  });

  it('activity: tabs, search, range and the export of what passes', async () => {
    await openRoute(page, '/activity');
    await page.getByText('6 events · last 7 days · this computer').waitFor();
    await page.getByRole('searchbox', { name: 'Search activity' }).fill('held');
    await page.getByText('Nothing matches.').waitFor();
    assert.equal(await page.getByRole('button', { name: 'Export…' }).isDisabled(), true);
    await page.getByRole('searchbox', { name: 'Search activity' }).fill('');
    await page.getByRole('tab', { name: 'Account' }).click();
    await page.getByText('1 event · last 7 days · this computer').waitFor();
    const [download] = await Promise.all([page.waitForEvent('download'), page.getByRole('button', { name: 'Export…' }).click()]);
    assert.equal(download.suggestedFilename(), 'vellomar-activity.json');
    const saved = JSON.parse(readFileSync(await download.path(), 'utf8'));
    assert.deepEqual(saved.map((e) => e.kind), ['signed_in']);
    await page.getByRole('status').getByText('Exported 1 event').waitFor();
    await page.getByRole('group', { name: 'Time range' }).getByRole('button', { name: '30 days' }).click();
    await page.getByText('1 event · last 30 days · this computer').waitFor();
    await page.getByRole('heading', { name: 'Last 30 days' }).waitFor();
  });

  it('left no page error', () => assert.deepEqual(b.errors, []));
});

describe('playbooks and activity against the program', () => {
  let b;
  let page;
  before(async () => {
    b = await openBrowser();
    page = b.page;
    await page.addInitScript(
      bridgeScript(`() => ({
        dashboard: { projects: [], live: [], recentSessions: [], plugin: null, claudeFound: true, generatedAt: 1 },
        service_status: { running: false, error: 'Address in use', port: null, startedAt: null, pausedUntil: null, hooksServed: 0, editsHeld: 0, toolCalls: 0, lastHookAt: null, connected: [], playbookRelease: '2026.10.2', roles: [] },
        playbooks_list: [{ role: 'architect', description: 'Shapes it', words: 10, fetches: 1, lastFetch: null }],
        playbook_text: (args) => { throw 'No playbook named \`' + args.role + '\`.'; },
        activity_list: (args) => {
          if (args.days === 90) throw 'The activity log could not be read';
          return [];
        },
      })`),
    );
  });
  after(async () => b.close());

  it('playbooks: the stopped service, a list without the builder and a text that cannot be read', async () => {
    await openRoute(page, '/playbooks');
    await page.getByText('Pro service stopped: agents run without playbooks').waitFor();
    const panel = page.getByRole('complementary', { name: 'architect playbook' });
    await panel.getByText('Couldn’t read the playbook: No playbook named `architect`.').waitFor();
    assert.deepEqual(await callsOf(page, 'playbook_text'), [{ role: 'architect' }]);
    assert.deepEqual(await callsOf(page, 'playbooks_list'), [{}]);
  });

  it('playbooks: a list that cannot be read shows the error card', async () => {
    await page.evaluate(() => {
      window.__answers.playbooks_list = () => {
        throw 'The Pro service isn’t running.';
      };
    });
    await openRoute(page, '/activity');
    await openRoute(page, '/playbooks');
    await page.getByRole('alert').getByText('Couldn’t read the playbooks: The Pro service isn’t running.').waitFor();
    assert.equal(await page.getByRole('region', { name: 'Roles' }).locator('.badge').textContent(), '…');
  });

  it('activity: reads the chosen range and shows a failure', async () => {
    await openRoute(page, '/activity');
    await page.getByText('Nothing in the last 7 days.').waitFor();
    await page.getByRole('button', { name: '90 days' }).click();
    await page.getByRole('alert').getByText('Couldn’t read the activity: The activity log could not be read').waitFor();
    // The test before passed through this screen once as well.
    assert.deepEqual((await callsOf(page, 'activity_list')).slice(-2), [{ days: 7 }, { days: 90 }]);
  });

  it('left no page error', () => assert.deepEqual(b.errors, []));
});
