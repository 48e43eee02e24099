import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { guard, SAMPLE, screenshot, suiteBrowser } from './support.mjs';

describe('project actions menu and sheets', () => {
  const b = suiteBrowser({
    ready: async (page) => {
      await guard(page, ['atlas-web', 'field notes', 'infra'], '/');
      await page.locator('.recent-row').nth(2).waitFor();
    },
  });
  const { page } = b;

  const menuOf = async (name) => {
    // The sidebar's trigger: the screen beside it may list the same project with its own.
    const trigger = page.locator('.sidebar').getByRole('button', { name: `${name} actions` });
    // Bring it into view first: any scroll closes an open menu, and the page hears of a scroll at
    // the next rendering step, before that frame's animation callbacks.
    await trigger.scrollIntoViewIfNeeded();
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    await trigger.click();
    const menu = page.getByRole('menu', { name });
    await menu.waitFor();
    return menu;
  };

  it('offers the Linux actions, and only "Stop guarding…" for a missing folder', async () => {
    let menu = await menuOf('atlas-web');
    assert.deepEqual(await menu.getByRole('menuitem').allTextContents(), ['Show in folder', 'Stop guarding…']);
    assert.equal(await menu.locator('.menu-path').textContent(), '~/code/atlas-web');
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Show in folder');
    const box = await menu.boundingBox();
    const trigger = await page.locator('.sidebar').getByRole('button', { name: 'atlas-web actions' }).boundingBox();
    assert.equal(Math.round(box.width), 220);
    assert.ok(Math.abs(box.y - (trigger.y + trigger.height + 4)) < 1);
    await page.keyboard.press('Escape');
    menu = await menuOf('field notes');
    assert.deepEqual(await menu.getByRole('menuitem').allTextContents(), ['Show in folder', 'Set up Vellomar…', 'Stop guarding…']);
    await page.keyboard.press('Escape');
    menu = await menuOf('infra');
    assert.deepEqual(await menu.getByRole('menuitem').allTextContents(), ['Stop guarding…']);
    await page.keyboard.press('Escape');
  });

  it('"Show in folder" in the preview shows the refusal as a toast', async () => {
    const menu = await menuOf('atlas-web');
    await menu.getByRole('menuitem', { name: 'Show in folder' }).click();
    assert.equal(await menu.count(), 0);
    await page.getByRole('status').getByText('Opening folders works in the desktop build').waitFor();
  });

  it('the set-up sheet plans, then applies', async () => {
    const menu = await menuOf('field notes');
    await menu.getByRole('menuitem', { name: 'Set up Vellomar…' }).click();
    const sheet = page.getByRole('dialog', { name: 'Set up Vellomar in field notes' });
    await sheet.getByText('Asking vellomar init for its plan… the first run may download the CLI.').waitFor();
    await sheet.getByText('This is the plan. Nothing has been written yet.').waitFor();
    await sheet.getByText('Applying backs up every file it takes over to .vellomar/backup/.').waitFor();
    assert.equal(await sheet.locator('.cli-command').textContent(), `$ vellomar init ${SAMPLE}/field notes`);
    await screenshot(page, 'setup-sheet.png');
    await sheet.getByRole('button', { name: 'Apply plan' }).click();
    assert.equal(await sheet.getByRole('button', { name: 'Cancel' }).isDisabled(), true);
    await page.getByRole('dialog', { name: 'Vellomar is set up in field notes' }).waitFor();
    await page.getByRole('status').getByText('Vellomar is set up in field notes').waitFor();
    await page.getByRole('button', { name: 'Close' }).first().click();
    assert.equal(await page.getByRole('dialog').count(), 0);
  });

  it('stop guarding asks, then takes the project off the list', async () => {
    const menu = await menuOf('atlas-web');
    await menu.getByRole('menuitem', { name: 'Stop guarding…' }).click();
    const dialog = page.getByRole('alertdialog', { name: 'Stop guarding atlas-web?' });
    await dialog
      .getByText('It leaves Overview, and Pro stops watching its sessions. Nothing in the folder changes, and you can add it back any time.')
      .waitFor();
    await dialog.getByRole('button', { name: 'Stop guarding' }).click();
    await page.getByRole('status').getByText('atlas-web is no longer guarded').waitFor();
    await page.waitForFunction(() => document.querySelectorAll('.recent-row').length === 2);
    assert.deepEqual(await page.locator('.recent-name').allTextContents(), ['field notes', 'infra']);
    const saved = await page.evaluate(() => JSON.parse(localStorage.getItem('vellomar-pro.setup')));
    assert.deepEqual(saved.guarded, [`${SAMPLE}/field notes`, `${SAMPLE}/infra`]);
    assert.equal(saved.complete, true);
  });

  it('guards it again from the guarded-projects sheet', async () => {
    await page.getByRole('button', { name: 'Edit guarded projects' }).click();
    const sheet = page.getByRole('dialog', { name: 'Guarded projects' });
    await sheet.locator('.pick-row', { hasText: 'atlas-web' }).click();
    await sheet.getByRole('button', { name: 'Save · 3' }).click();
    await page.getByRole('status').getByText('Guarding 3 projects').waitFor();
    await page.waitForFunction(() => document.querySelectorAll('.recent-row').length === 3);
  });

  it('a menu near the bottom edge opens above its trigger and closes on a resize', async () => {
    await page.setViewportSize({ width: 1440, height: 300 });
    const menu = await menuOf('infra');
    const box = await menu.boundingBox();
    const trigger = await page.locator('.sidebar').getByRole('button', { name: 'infra actions' }).boundingBox();
    if (trigger.y + trigger.height + 4 + box.height > 300 - 8) assert.ok(Math.abs(box.y + box.height - (trigger.y - 4)) < 1 || box.y === 8);
    await page.setViewportSize({ width: 1440, height: 900 });
    await page.waitForFunction(() => !document.querySelector('[role="menu"]'));
  });

  it('left no page error', () => assert.deepEqual(b.errors, []));
});
