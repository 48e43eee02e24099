import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { h, render } from 'preact';
import { Removal } from '../src/screens/removal/Removal';
import { doneHeadline, initialTicks, listedPlugins, projectsClause, projectSummary, withStep } from '../src/screens/removal/removalModel';
import type { ProgressStep, ProjectRemovalPlan, UninstallPlan } from '../src/lib/types';
import { installFakeShell, mountRoot, unmountRoot, until, type FakeShell } from './fake-shell';

const project = (more: Partial<ProjectRemovalPlan> = {}): ProjectRemovalPlan => ({
  path: '/p',
  name: 'p',
  vellomar: true,
  restore: [],
  delete: [],
  keep: [],
  backupSince: null,
  vellomarSource: false,
  notes: [],
  ...more,
});
const date = (t: number) => `day ${t}`;

describe('project summary', () => {
  it.each([
    [project({ vellomar: false }), true, 'No .vellomar/ here — nothing to clean'],
    [project({ restore: ['a'] }), false, 'Keeps every file as it is; removes .vellomar/'],
    [project(), true, 'Only .vellomar/ is removed'],
    [project({ restore: ['a'], delete: ['b', 'c'], keep: ['d'], backupSince: 7 }), true, '1 original restored (from day 7) · 2 generated files removed · 1 edited file kept'],
    [project({ restore: ['a', 'b'] }), true, '2 originals restored'],
    [project({ keep: ['x', 'y'] }), true, '2 edited files kept'],
  ])('%j restoring %s', (p, restoring, text) => {
    expect(projectSummary(p, restoring, date)).toBe(text);
  });
});

describe('confirmation clause', () => {
  it.each([
    [[], [], 'No project is changed.'],
    [['/a'], [], '1 project lose .vellomar/.'],
    [['/a', '/b'], ['/b'], '2 projects lose .vellomar/, 1 project with their originals restored.'],
    [['/a'], ['/b'], '1 project lose .vellomar/.'], // a restore box of an unticked project counts for nothing
  ])('%j restoring %j', (ticked, restore, text) => {
    expect(projectsClause(ticked, new Set(restore))).toBe(text);
  });
});

describe('plan choices', () => {
  it('ticks projects with .vellomar that are not the source repository, in order', () => {
    const plan = {
      projects: [project({ path: '/b' }), project({ path: '/src', vellomarSource: true }), project({ path: '/none', vellomar: false }), project({ path: '/a' })],
    } as UninstallPlan;
    expect(initialTicks(plan)).toEqual(['/b', '/a']);
  });

  it('lists project plugins only for ticked projects', () => {
    const plugins = [
      { id: 'vellomar@vellomar', scope: 'user', project: null },
      { id: 'auto-route@vellomar', scope: 'project', project: '/b' },
    ];
    expect(listedPlugins(plugins, ['/a']).map((p) => p.id)).toEqual(['vellomar@vellomar']);
    expect(listedPlugins(plugins, ['/a', '/b']).map((p) => p.id)).toEqual(['vellomar@vellomar', 'auto-route@vellomar']);
  });
});

const step = (index: number, state: ProgressStep['state']): ProgressStep => ({ index, total: 6, label: `s${index}`, state, detail: null });

describe('steps', () => {
  it('a step reported running and then done stays one row, in index order', () => {
    let steps = withStep([], step(1, 'running'));
    steps = withStep(steps, step(0, 'done'));
    steps = withStep(steps, step(1, 'done'));
    expect(steps.map((s) => [s.index, s.state])).toEqual([
      [0, 'done'],
      [1, 'done'],
    ]);
  });

  it.each([
    [[step(0, 'done'), step(1, 'done')], 'Vellomar is removed.'],
    [[step(0, 'done'), step(1, 'failed'), step(2, 'done'), step(3, 'done'), step(4, 'done'), step(5, 'done')], 'Done, with 1 step that didn’t work — see above.'],
    [[step(0, 'failed'), step(1, 'failed')], 'Done, with 2 steps that didn’t work — see above.'],
  ])('closing note %#', (steps, text) => {
    expect(doneHeadline(steps)).toBe(text);
  });
});

describe('review', () => {
  let fake: FakeShell;
  let root: HTMLElement;
  beforeEach(() => {
    fake = installFakeShell();
    root = mountRoot();
  });
  afterEach(() => {
    unmountRoot(root);
  });

  it('says why a project has nothing to restore', async () => {
    const note = '.vellomar/backup is a link that leads outside the project';
    const plan: UninstallPlan = {
      claudeFound: false,
      plugins: [],
      marketplaces: [],
      projects: [project({ name: 'linked', delete: ['CLAUDE.md'], notes: [note] }), project({ path: '/q', name: 'plain' })],
      data: [],
      autostart: false,
      signedIn: false,
      lastStep: 'Delete the application folder ~/apps/vellomar-pro.',
    };
    fake.answers.uninstall_plan = () => plan;
    render(h(Removal, {}), root);
    await until(() => {
      const rows = [...root.querySelectorAll('.rm-row')].map((row) => row.textContent ?? '');
      expect(rows[0]).toContain(note);
      expect(rows[1]).not.toContain('link');
      expect(root.textContent).not.toContain('Restore the originals from');
    });
  });
});
