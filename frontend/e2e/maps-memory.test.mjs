import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { callsOf, guard, openRoute, screenshot, suiteBrowser } from './support.mjs';

describe('feature maps and memory with the preview samples', () => {
  const b = suiteBrowser({
    ready: (page) => page.context().grantPermissions(['clipboard-read', 'clipboard-write']),
  });
  const { page } = b;

  it('maps: coverage, the features and the first feature’s map', async () => {
    await guard(page, ['atlas-web', 'billing-api'], '/maps');
    await page.getByText('2 of 3 features mapped · 1 out of date').waitFor();
    assert.equal(await page.getByRole('meter', { name: '67% of features mapped' }).count(), 1);
    const features = page.getByRole('listbox', { name: 'Features' });
    assert.deepEqual(await features.locator('.pill').allTextContents(), ['Mapped', 'Out of date', 'Not mapped']);
    assert.deepEqual(await features.locator('.row-right .muted').allTextContents(), ['mapped 2026-11-02', 'code changed 2026-11-20']);
    assert.equal(await page.getByText('_architecture.md · mapped 2026-10-30').count(), 1);
    const panel = page.getByRole('complementary', { name: 'Map: checkout' });
    await panel.getByText('The cart, the payment form and the order summary.', { exact: false }).waitFor();
    assert.equal(await panel.getByRole('button', { name: 'Copy command' }).count(), 0);
  });

  it('maps: a stale map shows its text and the re-map command, which copies', async () => {
    await page.getByRole('option', { name: /billing/ }).click();
    const panel = page.getByRole('complementary', { name: 'Map: billing' });
    await panel.getByText('The code in src/features/billing changed on 2026-11-20, after this map was written on 2026-09-14. Re-map it with:').waitFor();
    await panel.getByText('Invoices, webhooks and retries.', { exact: false }).waitFor();
    await screenshot(page, 'maps.png');
    await panel.getByRole('button', { name: 'Copy command' }).click();
    await page.getByRole('status').getByText('Copied /vellomar:map billing — paste it into Claude Code in atlas-web').waitFor();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), '/vellomar:map billing');
    await page.getByRole('option', { name: /search/ }).click();
    await page.getByRole('complementary', { name: 'Map: search' }).getByText('Not mapped yet').waitFor();
  });

  it('maps: the project picker switches the project', async () => {
    await page.getByRole('button', { name: 'Project: atlas-web, change project' }).click();
    await page.getByRole('menuitemradio', { name: 'billing-api' }).click();
    await page.getByRole('button', { name: 'Project: billing-api, change project' }).waitFor();
    await page.getByRole('complementary', { name: 'Map: checkout' }).waitFor();
  });

  it('memory: stores, health and the notes that need care', async () => {
    await guard(page, ['atlas-web', 'billing-api'], '/memory');
    await page.getByText('4 notes in 2 stores').waitFor();
    assert.deepEqual(await page.locator('.health .pill').allTextContents(), ['1 not in index', '2 duplicates']);
    const builder = page.getByRole('region', { name: 'builder memory in atlas-web' });
    assert.equal(await builder.locator('.card-head .row-sub').textContent(), 'atlas-web · project · 2 index entries, 3 notes');
    await page.getByRole('tab', { name: /Needs care/ }).click();
    assert.equal(await page.getByRole('region', { name: 'feature-cartographer memory in atlas-web' }).count(), 0);
    assert.equal(await builder.locator('.list-row').count(), 3);
    await builder.locator('.list-row', { hasText: 'Scratch notes' }).click();
    await page.getByRole('complementary', { name: 'Note: Scratch notes' }).getByText('Not in MEMORY.md — the agent can’t see it').waitFor();
    await page.getByRole('tab', { name: 'All notes' }).click();
    await page.getByRole('button', { name: 'Check maps' }).click();
    await page.getByRole('status').getByText('Compared every map with git').waitFor();
    assert.deepEqual(await page.locator('.health .pill').allTextContents(), ['1 not in index', '2 duplicates', '1 stale maps']);
    await screenshot(page, 'memory.png');
    await page.getByRole('button', { name: 'Refresh' }).click();
    await page.getByRole('status').getByText('Up to date').waitFor();
    await page.waitForFunction(() => document.querySelectorAll('.health .pill').length === 2);
  });

  it('memory: a note is read, edited and saved', async () => {
    const builder = page.getByRole('region', { name: 'builder memory in atlas-web' });
    await builder.locator('.list-row', { hasText: 'Validation' }).last().click();
    const panel = page.getByRole('complementary', { name: 'Note: Validation' });
    await panel.getByText('Validators live in src/lib/validate.ts', { exact: false }).waitFor();
    await panel.getByRole('button', { name: 'Edit' }).click();
    const editor = panel.getByRole('textbox', { name: 'Note text' });
    await editor.fill('# Validation\n\nMerged into form-validation.md.\n');
    await panel.getByRole('button', { name: 'Save' }).click();
    await page.getByRole('status').getByText('Saved').waitFor();
    await panel.getByText('Merged into form-validation.md.', { exact: false }).waitFor();
    assert.equal(await panel.getByRole('button', { name: 'Edit' }).count(), 1);
  });

  it('memory: a new note gets its file name, is saved and selected', async () => {
    const builder = page.getByRole('region', { name: 'builder memory in atlas-web' });
    await builder.getByRole('button', { name: 'New note' }).click();
    const panel = page.getByRole('complementary', { name: 'New note' });
    await panel.getByText('builder · atlas-web · project').waitFor();
    assert.equal(await page.evaluate(() => document.activeElement?.closest('label')?.textContent), 'Title');
    const save = panel.getByRole('button', { name: 'Save note' });
    await panel.getByRole('textbox', { name: 'Title' }).fill('Scratch');
    await panel.getByText('scratch.md — already exists; saving replaces it').waitFor();
    await panel.getByRole('textbox', { name: 'Title' }).fill('Ideas: Phase 2 / Q3!');
    await panel.getByText('ideas-phase-2-q3.md').waitFor();
    assert.equal(await save.isDisabled(), true);
    await panel.getByRole('textbox', { name: 'One-line description for MEMORY.md' }).fill('What to try next');
    await panel.getByRole('textbox', { name: 'Note', exact: true }).fill('Offline checkout.');
    await save.click();
    await page.getByRole('status').getByText('Note saved and added to MEMORY.md').waitFor();
    const note = page.getByRole('complementary', { name: 'Note: Ideas: Phase 2 / Q3!' });
    await note.getByText('Offline checkout.', { exact: false }).waitFor();
    assert.equal(await builder.locator('.card-head .row-sub').textContent(), 'atlas-web · project · 3 index entries, 4 notes');
  });

  it('memory: a note is deleted after asking', async () => {
    await page.getByRole('complementary', { name: 'Note: Ideas: Phase 2 / Q3!' }).getByRole('button', { name: 'Delete' }).click();
    const dialog = page.getByRole('alertdialog', { name: 'Delete ideas-phase-2-q3.md?' });
    await dialog.getByText('The note and its line in builder’s MEMORY.md are removed. The agent forgets it next session, and this can’t be undone.').waitFor();
    await dialog.getByRole('button', { name: 'Delete' }).click();
    await page.getByRole('status').getByText('ideas-phase-2-q3.md deleted').waitFor();
    await page.getByText('Select a note to read it.').waitFor();
    await page.getByText('4 notes in 2 stores').waitFor();
  });

  it('memory: a project without memory and no guarded project say so', async () => {
    await page.getByRole('combobox', { name: 'Project' }).selectOption({ label: 'billing-api' });
    await page.getByText('No agent memory yet. Agents write it under .claude/agent-memory/ as they work in your guarded projects.').waitFor();
    await guard(page, [], '/memory');
    await page.getByText('No projects are guarded yet.').waitFor();
    await openRoute(page, '/maps');
    await page.getByRole('heading', { name: 'No guarded projects' }).waitFor();
  });

  it('left no page error', () => assert.deepEqual(b.errors, []));
});

describe('feature maps and memory against the program', () => {
  const b = suiteBrowser({
    answers: `() => {
      const project = (name) => ({ path: '/srv/' + name, display: '/srv/' + name, name, git: true, vellomar: true, lastUsed: null, exists: true, sessionsThisWeek: 0, lastActivity: null, live: false });
      return {
        dashboard: { projects: [project('app'), project('api')], live: [], recentSessions: [], plugin: null, claudeFound: true, generatedAt: 1 },
        maps_list: (args) => {
          if (args.projectPath === '/srv/api') throw 'That folder isn’t one of your guarded projects.';
          return { exists: true, parents: [], mapDir: '.claude/maps', features: [], architecture: { exists: true, mappedAt: null }, coverage: { mapped: 0, total: 0, stale: 0 } };
        },
        map_read: () => 'the system map',
        memory_list: (args) => {
          if (args.projectPath === '/srv/api') throw 'That folder isn’t one of your guarded projects.';
          if (args.projectPath !== '/srv/app') return [];
          return [{ projectPath: '/srv/app', projectName: 'app', scope: 'local', agent: 'tester', indexEntries: 1, indexLines: 1, indexTooLong: false, orphans: [],
            topics: [{ file: 'flaky.md', title: 'Flaky tests', size: 9, modified: null, indexed: true, mapped: null, entry: null, staleSince: null, duplicateOf: null }] }];
        },
        memory_read: { text: 'retry once', indexed: true },
        memory_write: (args) => { if (args.file === 'broken.md') throw 'Read-only file system (os error 30)'; return null; },
        memory_delete: () => { throw 'Permission denied (os error 13)'; },
      };
    }`,
  });
  const { page } = b;

  it('maps: reads the shown project and falls to the architecture map', async () => {
    await openRoute(page, '/maps');
    await page.getByText('No features found').waitFor();
    await page.getByText('No feature folders found').waitFor();
    await page.getByText('_architecture.md · mapped on an unknown date').waitFor();
    await page.getByRole('complementary', { name: 'Map: Architecture' }).getByText('the system map').waitFor();
    assert.deepEqual(await callsOf(page, 'maps_list'), [{ projectPath: '/srv/app' }]);
    assert.deepEqual(await callsOf(page, 'map_read'), [{ projectPath: '/srv/app', file: '_architecture.md' }]);
    await page.getByRole('button', { name: 'Project: app, change project' }).click();
    await page.getByRole('menuitemradio', { name: 'api' }).click();
    await page.getByRole('alert').getByText('Couldn’t read the maps: That folder isn’t one of your guarded projects.').waitFor();
  });

  it('memory: reads all projects, then one, then with the stale check', async () => {
    await openRoute(page, '/memory');
    await page.getByText('0 notes in 0 stores').waitFor();
    await page.getByRole('combobox', { name: 'Project' }).selectOption({ label: 'api' });
    await page.getByRole('alert').getByText('Couldn’t read memory: That folder isn’t one of your guarded projects.').waitFor();
    await page.getByRole('combobox', { name: 'Project' }).selectOption({ label: 'app' });
    await page.getByRole('button', { name: 'Check maps' }).click();
    await page.getByRole('status').getByText('Compared every map with git').waitFor();
    assert.deepEqual(await callsOf(page, 'memory_list'), [
      { projectPath: null, stale: false },
      { projectPath: '/srv/api', stale: false },
      { projectPath: '/srv/app', stale: false },
      { projectPath: '/srv/app', stale: true },
    ]);
  });

  it('memory: edits, new notes and deletes call the program with the note’s address', async () => {
    const ref = { projectPath: '/srv/app', scope: 'local', agent: 'tester' };
    await page.getByRole('region', { name: 'tester memory in app' }).locator('.list-row').click();
    const panel = page.getByRole('complementary', { name: 'Note: Flaky tests' });
    await panel.getByText('retry once').waitFor();
    assert.deepEqual(await callsOf(page, 'memory_read'), [{ ...ref, file: 'flaky.md' }]);
    await panel.getByRole('button', { name: 'Edit' }).click();
    await panel.getByRole('textbox', { name: 'Note text' }).fill('retry twice');
    await panel.getByRole('button', { name: 'Save' }).click();
    await page.getByRole('status').getByText('Saved').waitFor();
    assert.deepEqual(await callsOf(page, 'memory_write'), [{ ...ref, file: 'flaky.md', text: 'retry twice', hook: null }]);
    assert.deepEqual(await callsOf(page, 'activity_record'), [{ kind: 'memory_note_saved', project: '/srv/app', detail: 'tester/flaky.md' }]);
    await panel.getByRole('button', { name: 'Delete' }).click();
    await page.getByRole('alertdialog').getByRole('button', { name: 'Delete' }).click();
    await panel.getByRole('alert').getByText('Permission denied (os error 13)').waitFor();
    assert.deepEqual(await callsOf(page, 'memory_delete'), [{ ...ref, file: 'flaky.md' }]);
    await page.getByRole('button', { name: 'New note' }).click();
    const fresh = page.getByRole('complementary', { name: 'New note' });
    await fresh.getByRole('textbox', { name: 'Title' }).fill('Broken');
    await fresh.getByRole('textbox', { name: 'Note', exact: true }).fill('  body  ');
    await fresh.getByRole('button', { name: 'Save note' }).click();
    await fresh.getByRole('alert').getByText('Read-only file system (os error 30)').waitFor();
    assert.deepEqual((await callsOf(page, 'memory_write')).at(-1), { ...ref, file: 'broken.md', text: '# Broken\n\nbody\n', hook: null });
    assert.equal((await callsOf(page, 'activity_record')).length, 1);
  });

  it('left no page error', () => assert.deepEqual(b.errors, []));
});
