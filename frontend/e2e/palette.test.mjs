import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { callsOf, guard, openRoute, screenshot, suiteBrowser, waitForRoute, withProgram } from './support.mjs';

const palette = (page) => page.getByRole('dialog', { name: 'Command palette' });
const activeTitle = (page) => page.locator('.pal-option.active .pal-title').textContent();

describe('search palette with the preview samples', () => {
  const b = suiteBrowser();
  const { page } = b;

  it('opens over the overview with the first groups and moves with the keys', async () => {
    await guard(page, ['atlas-web', 'field notes', 'infra'], '/');
    await page.locator('.sidebar').waitFor();
    await page.keyboard.press('Control+K');
    const dialog = palette(page);
    await dialog.getByRole('option', { name: /Refresh/ }).waitFor();
    assert.equal(await page.locator('.screen h1').count(), 1); // the overview stays drawn under it
    const field = dialog.getByRole('combobox', { name: 'Search or run a command' });
    assert.equal(await field.evaluate((el) => el === document.activeElement), true);
    assert.deepEqual(await dialog.locator('.pal-group').allTextContents(), ['Actions', 'Live now', 'Projects', 'Go to']);
    assert.equal(await activeTitle(page), 'Refresh');
    assert.equal(await field.getAttribute('aria-activedescendant'), 'pal-act-refresh');
    await page.keyboard.press('ArrowUp');
    assert.equal(await activeTitle(page), 'Playbooks');
    await page.keyboard.press('ArrowDown');
    assert.equal(await activeTitle(page), 'Refresh');
    await screenshot(page, 'palette.png');
  });

  it('ranks and highlights; the keywords find the sign-out', async () => {
    const field = palette(page).getByRole('combobox');
    await field.fill('ov');
    const overview = palette(page).getByRole('option', { name: /^Overview/ });
    assert.equal(await overview.locator('b').textContent(), 'Ov');
    // "remove" holds "ov" inside a word: the guard action leads its group.
    assert.equal(await activeTitle(page), 'Add or remove projects…');
    await field.fill('logout');
    assert.deepEqual(await palette(page).getByRole('option').allTextContents().then((t) => t.map((x) => x.replace('↩', ''))), ['Sign out…Agents stop on this computer until you sign in again']);
    await field.fill('qqqq');
    await palette(page).getByText('Nothing matches “qqqq”.').waitFor();
    await page.keyboard.press('Enter');
    assert.equal(await page.evaluate(() => location.hash), '#/search');
  });

  it('Escape after Ctrl+K goes back to where the page was', async () => {
    await openRoute(page, '/projects');
    await page.locator('.sidebar').waitFor();
    await page.keyboard.press('Control+K');
    await palette(page).waitFor();
    await page.keyboard.press('Escape');
    await waitForRoute(page, '/projects');
  });

  it('an address set from outside closes to the overview; a screen entry replaces the palette', async () => {
    await openRoute(page, '/search');
    await palette(page).waitFor();
    await page.keyboard.press('Escape');
    await waitForRoute(page, '/');
    await openRoute(page, '/search');
    await palette(page).getByRole('combobox').fill('memory');
    await palette(page).getByRole('option', { name: /^Memory/ }).click();
    await waitForRoute(page, '/memory');
  });

  it('runs actions: the set-up sheet, the preview’s refused open, and "Refresh"', async () => {
    await openRoute(page, '/');
    await page.keyboard.press('Control+K');
    await palette(page).getByRole('combobox').fill('set up vellomar in field');
    await page.keyboard.press('Enter');
    await page.getByRole('dialog', { name: 'Set up Vellomar in field notes' }).waitFor();
    await page.keyboard.press('Escape');
    await page.getByRole('dialog').waitFor({ state: 'detached' });
    await page.keyboard.press('Control+K');
    await palette(page).getByRole('combobox').fill('show atlas');
    await page.keyboard.press('Enter');
    await page.getByRole('status').getByText('Opening folders works in the desktop build').waitFor();
    await palette(page).waitFor({ state: 'detached' });
    assert.equal(await page.evaluate(() => location.hash), '#/');
    await page.keyboard.press('Control+K');
    await palette(page).getByRole('option', { name: /Refresh/ }).click();
    await page.getByRole('status').getByText('Up to date').waitFor();
  });

  it('signs out after asking, and ends at sign-in', async () => {
    await page.keyboard.press('Control+K');
    await palette(page).getByRole('combobox').fill('sign out');
    await page.keyboard.press('Enter');
    const confirm = page.getByRole('alertdialog', { name: 'Sign out of Vellomar Pro?' });
    await confirm.getByText('Agents stop on this computer until you sign in again. Claude Code keeps working without them, and your projects stay here.').waitFor();
    await confirm.getByRole('button', { name: 'Sign out' }).click();
    await waitForRoute(page, '/welcome');
  });

  it('left no page error and asked no other origin', () => {
    assert.deepEqual(b.errors, []);
    assert.deepEqual(b.foreign, []);
  });
});

describe('search palette against the program', () => {
  it('before the dashboard answers it says so; "Show … in its folder" opens the folder', () =>
    withProgram(
      `() => {
        let answer = null;
        window.__dashboardReady = () => answer && answer({ projects: [{ path: '/home/sam/app', display: '~/app', name: 'app', git: true, vellomar: true, lastUsed: null, exists: true, sessionsThisWeek: 0, lastActivity: null, live: false }], live: [], recentSessions: [], plugin: null, claudeFound: true, generatedAt: 1 });
        return {
          dashboard: () => new Promise((resolve) => { answer = resolve; }),
          project_open: null,
        };
      }`,
      async (page) => {
        await openRoute(page, '/search');
        await palette(page).getByText('Reading your projects…').waitFor();
        assert.equal(await palette(page).locator('.pal-group').count(), 0);
        await page.evaluate(() => window.__dashboardReady());
        await palette(page).getByRole('combobox').fill('show app');
        await palette(page).getByRole('option', { name: /Show app in its folder/ }).click();
        await waitForRoute(page, '/');
        assert.deepEqual(await callsOf(page, 'project_open'), [{ path: '/home/sam/app', how: 'reveal' }]);
      },
    ));
});
