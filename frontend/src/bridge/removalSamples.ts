// The removal's sample plan and run of the browser preview.

import type { ProgressStep, ProjectChoice, UninstallPlan } from '../lib/types';
import { emitPreviewEvent } from './events';
import { SAMPLE_HOME, nowSecs } from './samples';

const DAY = 86400;

export function sampleUninstallPlan(now = nowSecs()): UninstallPlan {
  const path = (name: string) => `${SAMPLE_HOME}/code/${name}`;
  return {
    claudeFound: true,
    plugins: [
      { id: 'vellomar@vellomar', scope: 'user', project: null },
      { id: 'vellomar-pro@vellomar-pro', scope: 'user', project: null },
      { id: 'auto-route@vellomar', scope: 'project', project: path('billing-api') },
    ],
    marketplaces: ['vellomar-pro', 'vellomar'],
    projects: [
      {
        path: path('atlas-web'),
        name: 'atlas-web',
        vellomar: true,
        restore: ['.claude/settings.json', 'CLAUDE.md'],
        delete: ['.claude/agents/reviewer.md', 'AGENTS.md', '.cursor/rules/vellomar.mdc'],
        keep: ['.github/copilot-instructions.md'],
        backupSince: now - 120 * DAY,
        vellomarSource: false,
        notes: [],
      },
      { path: path('billing-api'), name: 'billing-api', vellomar: true, restore: [], delete: [], keep: [], backupSince: null, vellomarSource: false, notes: [] },
      { path: path('field notes'), name: 'field notes', vellomar: false, restore: [], delete: [], keep: [], backupSince: null, vellomarSource: false, notes: [] },
    ],
    data: ['~/.vellomar/pro', '~/.local/share/dev.vellomar.pro'],
    autostart: true,
    signedIn: true,
    lastStep: 'Drag Vellomar Pro from Applications to the Trash.',
  };
}

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** A step per choice, per sample plugin, then sign-out, login item and data; each runs for 500 ms. */
export async function sampleUninstallRun(choices: ProjectChoice[]): Promise<ProgressStep[]> {
  const plan = sampleUninstallPlan();
  const name = (path: string) => plan.projects.find((p) => p.path === path)?.name ?? path.split('/').pop() ?? path;
  const labels = [
    ...choices.map((c) => `${c.restore ? 'Restore the originals in' : 'Stop managing'} ${name(c.path)}`),
    ...plan.plugins.map((p) => `claude plugin uninstall ${p.id} --scope ${p.scope}`),
    'Sign out on this computer',
    'Turn off start at login',
    'Delete Vellomar Pro’s data on this computer',
  ];
  const finished: ProgressStep[] = [];
  for (let index = 0; index < labels.length; index++) {
    const step: ProgressStep = { index, total: labels.length, label: labels[index], state: 'running', detail: null };
    emitPreviewEvent('uninstall-progress', step);
    await wait(500);
    const done: ProgressStep = { ...step, state: 'done' };
    emitPreviewEvent('uninstall-progress', done);
    finished.push(done);
  }
  return finished;
}
