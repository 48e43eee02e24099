import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { openRoute, screenshot, suiteBrowser } from './support.mjs';

// A folder name of 70 characters with no place to break it, a map entry deep in a package, and the
// longest detail lines the overview's attention list gives.
const LONG_NAME = 'customer_portal_and_billing_dashboard_with_offline_sync_for_field_team';
const LONG_ENTRY = 'packages/checkout-experience/src/features/payment-methods/components/CardNumberField/index.ts';

const ANSWERS = `() => {
  const project = (name, over) => ({ path: '/srv/work/' + name, display: '~/work/' + name, name, git: true, vellomar: true, lastUsed: null, exists: true,
    sessionsThisWeek: 3, lastActivity: Math.floor(Date.now() / 1000) - 600, live: false, ...over });
  const projects = [project(${JSON.stringify(LONG_NAME)}, { exists: false, vellomar: false, git: false }), project('atlas-web', { vellomar: false }), project('billing-api', {})];
  return {
    service_status: { running: false, error: 'couldn’t start the hook service: Address already in use (os error 98)', port: null, startedAt: null, pausedUntil: null,
      hooksServed: 0, editsHeld: 0, toolCalls: 0, lastHookAt: null, connected: [], playbookRelease: '2026.10.2', roles: [] },
    dashboard: { projects, live: [], recentSessions: [], plugin: { installed: true, enabled: true, version: '0.1.0', error: null }, claudeFound: true, generatedAt: 1 },
    discover_projects: projects.map(({ path, display, name, git, vellomar }) => ({ path, display, name, git, vellomar, lastUsed: null })),
    project_info: (args) => {
      const p = projects.find((x) => x.path === args.path);
      return { path: p.path, name: p.name, display: p.display, exists: p.exists, git: p.git, branch: p.exists && p.git ? 'main' : null, vellomar: p.vellomar,
        tools: [], rules: [], artifacts: [], backups: 0, syncedAt: null };
    },
    memory_list: (args) => [{ projectPath: '/srv/work/atlas-web', projectName: 'atlas-web', scope: 'local', agent: 'feature-cartographer', indexEntries: 1,
      indexLines: 1, indexTooLong: false, orphans: [],
      topics: [{ file: 'payment-methods-map.md', title: 'Payment methods map', size: 9, modified: null, indexed: false, mapped: '2026-09-14',
        entry: ${JSON.stringify(LONG_ENTRY)}, staleSince: args.stale ? '2026-11-20' : null, duplicateOf: 'payment-methods-and-saved-cards-map.md' }] }],
    memory_read: { text: 'Card numbers are checked as they are typed.', indexed: false },
  };
}`;

/**
 * Every badge, pill, attention detail and page title below `root` that is not read whole: cut inside
 * itself, or reaching out of its parent (over what stands beside it), of a box that clips it or of its
 * panel, card or sheet; and every panel, card or sheet that scrolls sideways.
 */
function cutTexts(page, root) {
  return page.evaluate(async (root) => {
    await document.fonts.ready;
    const faults = [];
    const label = (e) => `${e.tagName.toLowerCase()}.${[...e.classList].join('.')} “${e.textContent.trim().slice(0, 40)}”`;
    const shown = (e) => e.getBoundingClientRect().width > 0;
    const boxes = '.side-panel, .card, .sheet-body';
    const within = document.querySelector(root);
    for (const box of within.querySelectorAll(boxes)) {
      if (shown(box) && box.scrollWidth > box.clientWidth) faults.push(`${label(box)} scrolls sideways: ${box.scrollWidth} in ${box.clientWidth}`);
    }
    for (const e of within.querySelectorAll('.pill, .badge, .attention-row .row-sub, h1')) {
      if (!shown(e)) continue;
      if (e.scrollWidth > e.clientWidth) faults.push(`${label(e)} is cut: ${e.scrollWidth} in ${e.clientWidth}`);
      const r = e.getBoundingClientRect();
      for (let a = e.parentElement; a; a = a.parentElement) {
        const container = a.matches(boxes);
        if (!container && a !== e.parentElement && getComputedStyle(a).overflowX === 'visible') continue;
        const ar = a.getBoundingClientRect();
        if (r.left < ar.left - 0.5 || r.right > ar.right + 0.5) faults.push(`${label(e)} at ${Math.round(r.left)}–${Math.round(r.right)} is outside ${label(a)} at ${Math.round(ar.left)}–${Math.round(ar.right)}`);
        if (container) break;
      }
    }
    return faults;
  }, root);
}

// Each screen with the long texts in it: how to get there, the part of the page to look at, the
// screenshot it leaves, if any, and how to leave it for the next.
const SCREENS = [
  {
    screen: 'the overview’s attention details',
    root: '.screen',
    show: async (page) => {
      await openRoute(page, '/');
      await page.getByRole('region', { name: 'Needs attention' }).getByText('No .vellomar folder, so the edit guard has nothing to protect').waitFor();
    },
  },
  {
    screen: 'the projects list, a long name beside its pill',
    root: '.screen',
    show: async (page) => {
      await openRoute(page, '/projects');
      await page.getByRole('listbox', { name: 'Project list' }).getByText('Folder missing').waitFor();
    },
    shot: 'shot-projects',
  },
  {
    screen: 'the inspector of the long-named project',
    root: '.screen',
    show: async (page) => {
      await page.getByRole('listbox', { name: 'Project list' }).getByRole('option', { name: new RegExp(`^${LONG_NAME}`) }).click();
      await page.getByRole('complementary', { name: `Inspector: ${LONG_NAME}` }).getByText('This folder no longer exists.', { exact: false }).waitFor();
    },
  },
  {
    screen: 'the long-named project’s page',
    root: '.screen',
    show: async (page) => {
      await openRoute(page, `/projects/${encodeURIComponent(`/srv/work/${LONG_NAME}`)}`);
      await page.getByRole('heading', { level: 1, name: LONG_NAME }).waitFor();
    },
  },
  {
    screen: 'the guarded-projects sheet',
    root: '[role="dialog"]',
    show: async (page) => {
      await openRoute(page, '/projects');
      await page.getByRole('button', { name: 'Add Project' }).click();
      await page.getByRole('dialog', { name: 'Guarded projects' }).locator('.pick-row', { hasText: LONG_NAME }).getByText('Not Git').waitFor();
    },
    leave: async (page) => {
      await page.keyboard.press('Escape');
      await page.getByRole('dialog').waitFor({ state: 'detached' });
    },
  },
  {
    screen: 'the onboarding’s folder list',
    root: '.onb-card',
    show: async (page) => {
      await openRoute(page, '/welcome/projects');
      await page.locator('.onb-folder', { hasText: LONG_NAME }).getByText('Not Git').waitFor();
    },
  },
  {
    screen: 'a stale memory note after “Check maps”',
    root: '.screen',
    show: async (page) => {
      await openRoute(page, '/memory');
      await page.getByRole('button', { name: 'Check maps' }).click();
      await page.getByRole('status').getByText('Compared every map with git').waitFor();
      await page.getByRole('button', { name: /^Payment methods map/ }).click();
      const panel = page.getByRole('complementary', { name: 'Note: Payment methods map' });
      await panel.getByText(`Stale: mapped 2026-09-14, ${LONG_ENTRY} changed 2026-11-20`).waitFor();
      await panel.getByText('Card numbers are checked as they are typed.').waitFor();
    },
    shot: 'shot-memory',
  },
];

for (const width of [1100, 1240, 1440]) {
  describe(`long names and texts in a window of ${width} px`, () => {
    const b = suiteBrowser({ size: { width, height: 900 }, answers: ANSWERS });
    const { page } = b;

    for (const s of SCREENS) {
      it(`${s.screen}: every badge, pill and detail is whole inside its box`, async () => {
        await s.show(page);
        if (s.shot && width !== 1240) await screenshot(page, `${s.shot}-${width}.png`);
        assert.deepEqual(await cutTexts(page, s.root), []);
        await s.leave?.(page);
      });
    }

    it('left no page error', () => assert.deepEqual(b.errors, []));
  });
}
