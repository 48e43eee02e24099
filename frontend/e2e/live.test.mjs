import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { callsOf, guard, screenshot, suiteBrowser } from './support.mjs';

describe('live sessions with the preview samples', () => {
  const b = suiteBrowser({
    ready: (page) => guard(page, ['atlas-web', 'billing-api', 'field notes', 'mobile-app'], '/live'),
  });
  const { page } = b;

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
    await panel.locator('.feed .bubble').first().waitFor();
    assert.equal(await panel.locator('dd').nth(2).textContent(), '1 · 1 · 3');
    assert.deepEqual(await panel.getByRole('listitem').evaluateAll((tags) => tags.map((t) => t.title)), ['Bash: 1', 'Edit: 1', 'Read: 1']);
    const labels = await panel.locator('.bubble-label').allTextContents();
    assert.equal(labels.length, 2);
    assert.match(labels[0], /^You · \d\d:\d\d$/);
    assert.match(labels[1], /^Claude · \d\d:\d\d$/);
    assert.deepEqual(await panel.locator('.feed-tool-name').allTextContents(), ['Read', 'Edit', 'Bash']);
    assert.equal(await panel.getByText('A long session: this shows its most recent part.').count(), 0);
    await screenshot(page, 'live.png');
    await list().getByRole('option').nth(2).click();
    const other = page.getByRole('complementary', { name: 'Session: field notes' });
    assert.match(await other.locator('.panel-sub').textContent(), /^Ended \d+ h ago$/);
    assert.equal(await other.locator('dd').nth(1).textContent(), 'spans 2 days');
    await other.locator('.bubble').first().waitFor();
    assert.match(await other.locator('.bubble-text').first().textContent(), /^Have a look at the failing test, please\.\nKeep the change small\.$/);
    assert.equal(await other.locator('.panel-foot').textContent(), 'Read from Claude Code’s transcript');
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
    await guard(page, [], '/live');
    await page.getByText('No projects are guarded yet. Add some from Overview to see their sessions here.').waitFor();
    assert.equal(await list().count(), 0);
  });

  it('left no page error', () => assert.deepEqual(b.errors, []));
});

describe('live sessions against the program', () => {
  const b = suiteBrowser({
    answers: `() => ({
      dashboard: { projects: [{ path: '/srv/app', display: '/srv/app', name: 'app', git: true, vellomar: true, lastUsed: null, exists: true, sessionsThisWeek: 0, lastActivity: null, live: false }], live: [], recentSessions: [], plugin: null, claudeFound: true, generatedAt: 1 },
      sessions_list: (args) => {
        if (args.days === 30) throw 'The setup file could not be read';
        return [];
      },
    })`,
    route: '/live',
  });
  const { page } = b;

  it('asks for the chosen range and shows a failed read above the list', async () => {
    await page.getByText('No Claude Code sessions in your guarded projects in this time.').waitFor();
    await page.getByRole('button', { name: '30 days' }).click();
    await page.getByRole('alert').getByText('Couldn’t read the sessions: The setup file could not be read').waitFor();
    const asked = await callsOf(page, 'sessions_list');
    assert.deepEqual(asked.slice(0, 2), [{ days: 7 }, { days: 30 }]);
  });

  it('left no page error', () => assert.deepEqual(b.errors, []));
});

describe('a session’s transcript against the program', () => {
  const b = suiteBrowser({
    answers: `() => {
      const now = Math.floor(Date.now() / 1000);
      const summary = (projectPath, sessionId, title, live) => ({ projectPath, projectName: projectPath.split('/').pop(), sessionId, title, branch: null, startedAt: now - 600, lastActivity: now - 5, live, bytes: 3000000 });
      const sessions = [summary('/srv/app', 'a-1', 'Port the importer', true), summary('/srv/docs', 'a-1', null, false)];
      return {
        sessions_list: () => sessions,
        session_detail: (args) => {
          if (args.projectPath === '/srv/docs') throw 'That session’s transcript is gone.';
          const item = (kind, text, tool, sidechain) => ({ kind, text, tool, time: null, sidechain });
          return {
            ...sessions[0],
            prompts: 4,
            replies: 7,
            toolCalls: 31,
            tools: [{ name: 'Bash', count: 12 }, { name: 'Read', count: 10 }, { name: 'Task', count: 9 }],
            feed: [
              item('prompt', 'Port the importer\\nto the new API', null, false),
              item('tool', '', 'Task', false),
              item('tool', 'src/importer/' + 'very/'.repeat(40) + 'deep.ts', 'Read', true),
              item('reply', 'The importer reads three formats.', null, true),
              item('reply', 'Ported; the tests pass.', null, false),
            ],
            truncated: true,
          };
        },
      };
    }`,
    route: '/live',
  });
  const { page } = b;

  it('reads the selected session and shows its counts, tools and feed', async () => {
    const panel = page.getByRole('complementary', { name: 'Session: Port the importer' });
    await panel.getByText('A long session: this shows its most recent part.').waitFor();
    assert.equal(await panel.locator('dd').nth(2).textContent(), '4 · 7 · 31');
    assert.deepEqual(await panel.getByRole('listitem').allTextContents(), ['Bash12', 'Read10', 'Task9']);
    assert.deepEqual(await panel.locator('.bubble-label').allTextContents(), ['You', 'Subagent', 'Claude']);
    assert.equal(await panel.locator('.bubble.side').evaluate((e) => getComputedStyle(e).opacity), '0.8');
    const you = panel.locator('.bubble.you');
    assert.ok((await you.boundingBox()).height > 30, 'the prompt keeps its line break');
    const tools = panel.locator('.feed-tool-text');
    assert.deepEqual(await tools.allTextContents().then((t) => t.map((x) => x.slice(0, 14))), ['—', 'src/importer/v']);
    const long = tools.nth(1);
    assert.equal(await long.getAttribute('title'), 'src/importer/' + 'very/'.repeat(40) + 'deep.ts');
    assert.ok(await long.evaluate((e) => e.scrollWidth > e.clientWidth), 'a long tool text is cut');
    assert.deepEqual((await callsOf(page, 'session_detail'))[0], { projectPath: '/srv/app', sessionId: 'a-1' });
  });

  it('shows a failed read in the panel with the summary facts', async () => {
    await page.getByRole('listbox', { name: 'Sessions' }).getByRole('option').nth(1).click();
    const panel = page.getByRole('complementary', { name: 'Session: docs' });
    await panel.getByRole('alert').getByText('That session’s transcript is gone.').waitFor();
    assert.equal(await panel.locator('dd').nth(2).textContent(), '…');
    assert.equal(await panel.locator('dd').nth(3).textContent(), '3.0 MB');
    assert.equal(await panel.getByText('Reading the transcript…').count(), 0);
    assert.deepEqual((await callsOf(page, 'session_detail')).at(-1), { projectPath: '/srv/docs', sessionId: 'a-1' });
  });

  it('left no page error', () => assert.deepEqual(b.errors, []));
});
