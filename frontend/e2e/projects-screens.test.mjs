import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { callsOf, guard, openRoute, SAMPLE, screenshot, suiteBrowser, waitForRoute } from './support.mjs';

const route = (name) => `/projects/${encodeURIComponent(`${SAMPLE}/${name}`)}`;

describe('projects screens with the preview samples', () => {
  const b = suiteBrowser({
    ready: (page) => guard(page, ['atlas-web', 'billing-api', 'field notes', 'infra'], '/projects'),
  });
  const { page } = b;

  const list = () => page.getByRole('listbox', { name: 'Project list' });

  it('lists the projects with their tabs, filter and inspector', async () => {
    await list().getByRole('option').nth(3).waitFor();
    assert.equal(await page.locator('.page-head .caption').textContent(), '4 guarded · 1 live');
    assert.deepEqual(await page.getByRole('tab').allTextContents(), [' All 4', ' Needs attention 2', ' Live 1']);
    assert.deepEqual(await list().locator('.pill').allTextContents(), ['Vellomar', 'Vellomar', 'No .vellomar', 'Folder missing']);
    const inspector = page.getByRole('complementary', { name: 'Inspector: atlas-web' });
    await inspector.getByText('claude, cursor, codex').waitFor();
    assert.equal(await inspector.locator('.pill').textContent(), '1 missing');
    assert.equal(await inspector.locator('.panel-sub').textContent(), 'main · live');
    await screenshot(page, 'projects.png');
    await inspector.getByRole('button', { name: 'Check' }).click();
    await inspector.getByText('Drift — generated files don’t match .vellomar/').waitFor();
    assert.equal(await inspector.locator('.cli-command').textContent(), '$ npx --yes vellomar@latest --no-color check · exit 1');
  });

  it('filters by name or path and selects a row by click and Space', async () => {
    await page.getByRole('tab', { name: /Needs attention/ }).click();
    assert.deepEqual(await list().locator('.row-name').allTextContents(), ['field notes No .vellomar', 'infra Folder missing']);
    await page.getByRole('complementary', { name: 'Inspector: field notes' }).getByText('Vellomar isn’t set up here, so there is nothing to check yet.').waitFor();
    await list().getByRole('option').nth(1).click();
    await page.getByRole('complementary', { name: 'Inspector: infra' }).getByText('This folder no longer exists. Stop guarding it from the ⋯ menu.').waitFor();
    await page.getByRole('tab', { name: /All/ }).click();
    await page.getByRole('searchbox', { name: 'Filter projects' }).fill('~/code/BILL');
    assert.equal(await list().getByRole('option').count(), 1);
    await page.getByRole('searchbox', { name: 'Filter projects' }).fill('nothing like it');
    await page.getByText('No projects match.').waitFor();
    await page.getByRole('searchbox', { name: 'Filter projects' }).fill('');
    await list().getByRole('option').nth(1).focus();
    await page.keyboard.press('Space');
    await page.getByRole('complementary', { name: 'Inspector: billing-api' }).waitFor();
    await page.keyboard.press('Enter');
    await waitForRoute(page, `${route('billing-api')}`);
  });

  it('the project page plans a sync, applies it and reads the doctor', async () => {
    await openRoute(page, route('atlas-web'));
    await page.getByRole('heading', { name: 'atlas-web', level: 1 }).waitFor();
    const bar = page.getByRole('toolbar', { name: 'Project actions' });
    assert.deepEqual(await bar.getByRole('button').allTextContents(), [' Check', ' Sync…', 'Doctor', 'Folder', 'Stop guarding…']);
    await page.getByRole('region', { name: 'This project' }).getByText('7 this week · last just now').waitFor();
    await bar.getByRole('button', { name: 'Sync…' }).click();
    await bar.getByRole('button', { name: 'Planning…' }).waitFor();
    assert.equal(await bar.getByRole('button', { name: 'Check' }).isDisabled(), true);
    const plan = page.getByRole('region', { name: 'Sync plan' });
    await plan.getByText('Sync plan ready').waitFor();
    await plan.getByRole('button', { name: 'Apply sync' }).click();
    await page.getByRole('region', { name: 'Last result' }).getByText('Synced').waitFor();
    assert.equal(await plan.count(), 0);
    await bar.getByRole('button', { name: 'Doctor' }).click();
    const doctor = page.getByRole('region', { name: 'Doctor' });
    await doctor.getByText('2 tools configured · ~2,260 tokens loaded in all').waitFor();
    assert.equal(await page.getByRole('region', { name: 'Last result' }).count(), 0);
    assert.deepEqual(await doctor.locator('.doctor-tool-head .row-name').allTextContents(), ['Claude Code', 'Cursor']);
    await doctor.getByText('.cursorrules is outranked by .cursor/rules/ and never loads.').waitFor();
    await screenshot(page, 'project-page.png');
    await bar.getByRole('button', { name: 'Folder' }).click();
    await page.getByRole('status').getByText('Opening folders works in the desktop build').waitFor();
  });

  it('a missing folder offers only "Stop guarding…"', async () => {
    await openRoute(page, route('infra'));
    await page.getByRole('heading', { name: 'infra', level: 1 }).waitFor();
    assert.deepEqual(await page.getByRole('toolbar', { name: 'Project actions' }).getByRole('button').allTextContents(), ['Stop guarding…']);
    assert.deepEqual(await page.locator('.tags .pill').allTextContents(), ['Folder missing', 'No .vellomar']);
  });

  it('a folder without .vellomar offers the set-up sheet', async () => {
    await openRoute(page, route('field notes'));
    await page.getByText('Vellomar isn’t set up here yet.').waitFor();
    await page.getByRole('toolbar', { name: 'Project actions' }).getByRole('button', { name: 'Set up Vellomar…' }).click();
    await page.getByRole('dialog', { name: 'Set up Vellomar in field notes' }).waitFor();
    await page.keyboard.press('Escape');
  });

  it('the repair route runs one check on the project page and drops its query', async () => {
    await openRoute(page, `/repair/${encodeURIComponent(`${SAMPLE}/atlas-web`)}`);
    await page.getByRole('region', { name: 'Last result' }).getByText('Drift — generated files don’t match .vellomar/').waitFor();
    assert.equal(new URL(page.url()).hash, `#${route('atlas-web')}`);
    await openRoute(page, '/repair/relative%2Fpath');
    await waitForRoute(page, '/projects');
    await openRoute(page, '/projects/relative%2Fpath');
    await waitForRoute(page, '/projects');
  });

  it('the add-project route opens the guarded-projects sheet over the list', async () => {
    await openRoute(page, '/add-project');
    await page.getByRole('dialog', { name: 'Guarded projects' }).waitFor();
    assert.equal(new URL(page.url()).hash, '#/projects');
    await page.keyboard.press('Escape');
  });

  it('with no guarded project shows the hero', async () => {
    await guard(page, [], '/projects');
    await page.getByRole('heading', { name: 'No projects guarded yet.' }).waitFor();
    await page.getByText('Pick the folders Claude Code works in.').waitFor();
  });

  it('left no page error', () => assert.deepEqual(b.errors, []));
});

describe('projects screens against the program', () => {
  const b = suiteBrowser({
    answers: `() => {
      const info = (path) => ({ path, name: path.split('/').pop(), display: path, exists: true, git: true, branch: 'dev', vellomar: true, tools: [], rules: [], artifacts: [], backups: 0, syncedAt: null });
      return {
        dashboard: { projects: [], live: [], recentSessions: [], plugin: null, claudeFound: true, generatedAt: 1 },
        project_info: (args) => {
          if (args.path === '/srv/stranger') throw 'That folder isn’t one of your guarded projects.';
          return info(args.path);
        },
        vellomar_run: (args) => {
          if (args.action === 'sync-dry-run') throw 'Neither \`vellomar\` nor \`npx\` was found. Install Node.js, or the Vellomar CLI with Homebrew.';
          if (args.action === 'doctor') return { action: 'doctor', command: 'vellomar --no-color doctor --json', exitCode: 0, stdout: 'all good', stderr: '' };
          return { action: args.action, command: 'vellomar --no-color check', exitCode: 0, stdout: '', stderr: '' };
        },
      };
    }`,
  });
  const { page } = b;

  it('a path that is not guarded cannot be shown', async () => {
    await openRoute(page, `/projects/${encodeURIComponent('/srv/stranger')}`);
    await page.getByRole('heading', { name: 'Can’t show this project' }).waitFor();
    await page.getByText('That folder isn’t one of your guarded projects.').waitFor();
    await page.getByRole('button', { name: 'All projects' }).click();
    await waitForRoute(page, '/projects');
  });

  it('a guarded project the dashboard does not list yet opens from its route and calls the tool with its path', async () => {
    await openRoute(page, `/projects/${encodeURIComponent('/srv/new app')}`);
    await page.getByRole('region', { name: 'This project' }).getByText('0 this week · last never').waitFor();
    // The same page as the test before (only the fragment changed), so its calls are there too.
    assert.deepEqual((await callsOf(page, 'project_info')).slice(-1), [{ path: '/srv/new app' }]);
    await page.getByRole('button', { name: 'Check' }).click();
    await page.getByText('In sync — sync would change nothing').waitFor();
    assert.deepEqual(await callsOf(page, 'vellomar_run'), [{ path: '/srv/new app', action: 'check' }]);
    await page.getByRole('button', { name: 'Sync…' }).click();
    await page.getByRole('status').getByText('Neither `vellomar` nor `npx` was found.', { exact: false }).waitFor();
    assert.equal(await page.getByRole('region', { name: 'Sync plan' }).count(), 0);
    await page.getByRole('button', { name: 'Doctor' }).click();
    await page.getByRole('status').getByText('Doctor answered, but not with the report this app reads').waitFor();
    await page.getByRole('region', { name: 'Last result' }).getByText('Doctor report').waitFor();
    assert.equal(await page.getByRole('region', { name: 'Doctor' }).count(), 0);
  });

  it('left no page error', () => assert.deepEqual(b.errors, []));
});
