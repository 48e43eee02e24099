import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { callsOf, guard, openRoute, SAMPLE, screenshot, suiteBrowser, waitForRoute, withProgram } from './support.mjs';

const panelOf = (page) => page.getByRole('menu', { name: 'Vellomar Pro' });

describe('menu-bar panel with the preview samples', () => {
  const b = suiteBrowser({ size: { width: 360, height: 640 } });
  const { page } = b;

  it('shows the service, the live session and what needs attention', async () => {
    await guard(page, ['atlas-web', 'field notes', 'infra'], '/menubar');
    const panel = panelOf(page);
    await panel.getByText('Running · 1 session connected').waitFor();
    await panel.locator('.panel-live', { hasText: 'atlas-web' }).getByText('Tidy the checkout form validation').waitFor();
    assert.deepEqual(await panel.locator('.panel-attention .panel-row-title').allTextContents(), ['field notes', 'infra']);
    assert.deepEqual(await panel.locator('.panel-attention .panel-warn').allTextContents(), ['No .vellomar folder', 'Folder no longer exists']);
    assert.deepEqual(await panel.locator('.panel-key').allTextContents(), ['Ctrl+O', 'Ctrl+N', 'Ctrl+K', 'Ctrl+,', 'Ctrl+Q']);
    await panel.getByText('Quitting stops the agents. Claude Code keeps working without them.').waitFor();
    await screenshot(page, 'menubar.png');
  });

  it('the pause switch pauses and resumes; live sessions then read "paused"', async () => {
    const toggle = page.getByRole('menuitemcheckbox', { name: 'Pause agents for an hour' });
    assert.equal(await toggle.getAttribute('aria-checked'), 'false');
    await toggle.click();
    await page.getByText('Agents paused · 1 h 00 left').waitFor();
    assert.equal(await toggle.getAttribute('aria-checked'), 'true');
    await page.locator('.panel-live .panel-row-sub', { hasText: /^paused$/ }).waitFor();
    await toggle.click();
    await page.getByText('Running · 1 session connected').waitFor();
  });

  it('in the preview the links navigate in the page and quitting shows the gallery', async () => {
    await panelOf(page).getByRole('menuitem', { name: /Open$/ }).first().click();
    await waitForRoute(page, `/projects/${encodeURIComponent(`${SAMPLE}/field notes`)}`);
    await openRoute(page, '/menubar');
    await page.getByRole('menuitem', { name: /Quit Vellomar Pro/ }).click();
    await waitForRoute(page, '/states');
  });

  it('left no page error and asked no other origin', () => {
    assert.deepEqual(b.errors, []);
    assert.deepEqual(b.foreign, []);
  });
});

describe('menu-bar panel against the program', () => {
  it('links open the main window there, quitting ends the program, the head follows the service', () =>
    withProgram(
      `() => ({
        dashboard: { projects: [{ path: '/home/sam/gone', display: '~/gone', name: 'gone', git: true, vellomar: false, lastUsed: null, exists: false, sessionsThisWeek: 0, lastActivity: null, live: false }],
          live: [{ projectPath: '/home/sam/app', projectName: 'app', sessionId: 'x', title: null, branch: null, startedAt: null, lastActivity: 1, lastTool: 'Bash', feed: [] }],
          recentSessions: [], plugin: null, claudeFound: true, generatedAt: 1 },
        pro_plugin_status: { installed: false, enabled: false, version: null, error: null },
        open_in_main: null,
        quit_app: null,
      })`,
      async (page) => {
        await openRoute(page, '/menubar');
        const panel = panelOf(page);
        await panel.getByText('last ran Bash').waitFor();
        assert.deepEqual(await panel.locator('.panel-attention .panel-row-title').allTextContents(), ['Pro plugin', 'gone']);
        await panel.getByRole('menuitem', { name: 'Install' }).click();
        await panel.getByRole('menuitem', { name: 'Open', exact: true }).click();
        await panel.getByRole('menuitem', { name: 'Settings', exact: true }).click();
        await panel.getByRole('menuitem', { name: /Edit projects…/ }).click();
        await panel.locator('.panel-live').click();
        await panel.getByRole('menuitem', { name: /Quit Vellomar Pro/ }).click();
        assert.deepEqual(
          (await callsOf(page, 'open_in_main')).map((a) => a.route),
          ['#/welcome/connect', '#/projects/%2Fhome%2Fsam%2Fgone', '#/settings', '#/add-project', '#/live'],
        );
        assert.equal((await callsOf(page, 'quit_app')).length, 1);
        assert.equal(await page.evaluate(() => location.hash), '#/menubar');
        // A stopped service: the danger dot, and the switch cannot be used.
        await page.evaluate(() => (window.__answers.service_status = { ...window.__answers.service_status, running: false, port: null }));
        // It shows with the next poll: every 5 s on the clock's multiples of 5 s, and up to 7.5 s
        // after the panel first subscribed.
        await panel.getByText('Pro service stopped').waitFor({ timeout: 30000 });
        assert.equal(await panel.locator('.panel-status .dot-stopped').count(), 1);
        assert.equal(await page.getByRole('menuitemcheckbox', { name: 'Pause agents for an hour' }).isDisabled(), true);
        assert.deepEqual(await callsOf(page, 'service_pause'), []);
      },
      { width: 360, height: 640 },
    ));

  it('before any reply it says "Checking…" and lists no session', () =>
    withProgram(
      `() => ({ service_status: () => new Promise(() => {}), dashboard: () => new Promise(() => {}), pro_plugin_status: () => new Promise(() => {}) })`,
      async (page) => {
        await openRoute(page, '/menubar');
        await page.getByText('Checking…').waitFor();
        await page.getByText('No Claude Code session running in a guarded project.').waitFor();
        assert.equal(await page.getByText('Needs attention').count(), 0);
      },
      { width: 360, height: 640 },
    ));
});
