import { beforeEach, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { openRoute, SAMPLE, screenshot, suiteBrowser, waitForRoute } from './support.mjs';

describe('main-window shell', () => {
  const b = suiteBrowser();
  const { page } = b;
  beforeEach(async () => {
    await openRoute(page, '/');
    await page.evaluate(() => localStorage.clear());
    await page.reload();
    await page.waitForSelector('.sidebar');
  });

  const nav = () => page.getByRole('navigation', { name: 'Main' });

  it('guards sample projects through the sheet and lists them in the sidebar', async () => {
    await page.getByText('Pick the projects to guard…').click();
    const sheet = page.getByRole('dialog', { name: 'Guarded projects' });
    await sheet.getByText('Folders Claude Code has opened on this computer. Guarded ones appear on Overview.').waitFor();
    await sheet.locator('.pick-row', { hasText: 'atlas-web' }).click();
    await sheet.locator('.pick-row', { hasText: 'billing-api' }).click();
    await sheet.locator('.pick-row', { hasText: 'field notes' }).click();
    await sheet.locator('.pick-row', { hasText: 'mobile-app' }).click();
    await sheet.locator('.pick-row', { hasText: 'infra' }).click();
    await sheet.getByRole('button', { name: 'Save · 5' }).click();
    await page.getByRole('status').getByText('Guarding 5 projects').waitFor();
    assert.equal(await sheet.count(), 0);
    const rows = page.locator('.recent-row');
    await rows.first().waitFor();
    assert.deepEqual(await rows.locator('.recent-name').allTextContents(), ['atlas-web', 'billing-api', 'field notes', 'mobile-app']);
    assert.equal(await rows.first().locator('.recent-status').textContent(), 'Live now');
    assert.equal(await rows.first().getAttribute('title'), '~/code/atlas-web');
    assert.equal(await nav().getByRole('link', { name: /Projects/ }).locator('.badge').textContent(), '5');
    assert.equal(await nav().getByRole('link', { name: /Live Sessions/ }).locator('.badge').textContent(), '1');
    const saved = await page.evaluate(() => JSON.parse(localStorage.getItem('vellomar-pro.setup')).guarded);
    assert.deepEqual(saved, ['atlas-web', 'billing-api', 'field notes', 'mobile-app', 'infra'].map((n) => `${SAMPLE}/${n}`));
    await screenshot(page, 'overview-shell.png');
  });

  it('marks the current route in the navigation', async () => {
    await nav().getByRole('link', { name: 'Memory' }).click();
    await waitForRoute(page, '/memory');
    assert.equal(await page.locator('.nav-item.active').textContent(), 'Memory');
    await openRoute(page, `/projects/${encodeURIComponent(`${SAMPLE}/infra`)}`);
    assert.equal(await page.locator('.nav-item.active .nav-label').textContent(), 'Projects');
    await openRoute(page, '/live');
    assert.equal(await page.locator('.nav-item.active .nav-label').textContent(), 'Live Sessions');
    await page.getByRole('button', { name: 'Settings' }).click();
    await waitForRoute(page, '/settings');
    assert.equal(await page.locator('.sidebar').count(), 0);
  });

  it('the service card pauses and resumes the agents', async () => {
    const card = page.getByRole('region', { name: 'Pro service' });
    await card.getByText('Pro service running').waitFor();
    assert.equal(await card.locator('.service-port').textContent(), ':47821');
    assert.equal(await card.locator('.service-line').textContent(), '1 session connected · 3 edits held');
    await card.getByRole('button', { name: 'Pause for an hour' }).click();
    await page.getByRole('status').getByText('Agents paused for an hour').waitFor();
    await card.getByText('Paused · 1 h 00 left').waitFor();
    await card.getByRole('button', { name: 'Resume agents' }).click();
    await page.getByRole('status').getByText('Agents resumed').waitFor();
    await card.getByText('Pro service running').waitFor();
  });

  it('the account menu moves its focus with the keys and closes on Escape, Tab and outside presses', async () => {
    const trigger = page.locator('.account-trigger');
    await trigger.locator('.account-name', { hasText: 'Alex Morgan' }).waitFor();
    await trigger.click();
    const menu = page.getByRole('menu', { name: 'Account' });
    await menu.getByText('alex@example.com').waitFor();
    const focused = () => page.evaluate(() => document.activeElement?.textContent);
    assert.equal(await focused(), 'Account settings');
    await page.keyboard.press('ArrowDown');
    assert.equal(await focused(), 'Switch account…');
    await page.keyboard.press('ArrowDown');
    assert.equal(await focused(), 'Sign out');
    await page.keyboard.press('ArrowDown');
    assert.equal(await focused(), 'Account settings');
    await page.keyboard.press('ArrowUp');
    assert.equal(await focused(), 'Sign out');
    await page.keyboard.press('Escape');
    assert.equal(await menu.count(), 0);
    assert.equal(await page.evaluate(() => document.activeElement?.classList.contains('account-trigger')), true);
    const inMenu = () => page.waitForFunction(() => document.activeElement?.getAttribute('role') === 'menuitem');
    await trigger.click();
    await inMenu();
    await page.keyboard.press('Tab');
    assert.equal(await menu.count(), 0);
    await trigger.click();
    await inMenu();
    await page.mouse.click(900, 500);
    assert.equal(await menu.count(), 0);
  });

  it('the account menu covers the sidebar labels under its items', async () => {
    const trigger = page.locator('.account-trigger');
    await trigger.locator('.account-name', { hasText: 'Alex Morgan' }).waitFor();
    await trigger.click();
    const items = page.getByRole('menu', { name: 'Account' }).getByRole('menuitem');
    await page.waitForFunction(() => document.activeElement?.getAttribute('role') === 'menuitem');
    const first = await items.first().boundingBox();
    const last = await items.last().boundingBox();
    const clip = { x: first.x, y: first.y, width: first.width, height: last.y + last.height - first.y };
    const under = await page.locator('.nav-label').evaluateAll(
      (labels, c) => labels.filter((l) => { const r = l.getBoundingClientRect(); return r.bottom > c.y && r.top < c.y + c.height && r.right > c.x && r.left < c.x + c.width; }).length,
      clip,
    );
    assert.ok(under > 0, 'no sidebar label lies under the menu items');
    const shown = await page.screenshot({ clip });
    await page.locator('.nav').evaluate((nav) => (nav.style.visibility = 'hidden'));
    const hidden = await page.screenshot({ clip });
    await page.locator('.nav').evaluate((nav) => (nav.style.visibility = ''));
    assert.ok(shown.equals(hidden), 'the labels under the menu show through its items');
  });

  it('the account menu lies whole inside the sidebar, which cuts what reaches past it', async () => {
    await page.locator('.account-trigger .account-name', { hasText: 'Alex Morgan' }).waitFor();
    if ((await page.getByRole('menu', { name: 'Account' }).count()) === 0) await page.locator('.account-trigger').click();
    const menu = page.getByRole('menu', { name: 'Account' });
    await menu.waitFor();
    const box = await menu.boundingBox();
    const room = await page.locator('.sidebar').evaluate((s) => s.getBoundingClientRect().left + s.clientWidth);
    assert.ok(box.x + box.width <= room, `the menu ends at ${box.x + box.width} px, the sidebar shows up to ${room} px`);
    await page.keyboard.press('Escape');
  });

  it('switching account asks first and ends at sign-in', async () => {
    await page.locator('.account-trigger .account-name', { hasText: 'Alex Morgan' }).waitFor();
    await page.locator('.account-trigger').click();
    await page.getByRole('menuitem', { name: 'Switch account…' }).click();
    const dialog = page.getByRole('alertdialog', { name: 'Switch account?' });
    await dialog.getByText('You’ll be signed out of alex@example.com and can sign in with another account.').waitFor();
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Cancel');
    await page.keyboard.press('Escape');
    assert.equal(await dialog.count(), 0);
    await page.locator('.account-trigger').click();
    await page.getByRole('menuitem', { name: 'Sign out' }).click();
    const signOut = page.getByRole('alertdialog', { name: 'Sign out of Vellomar Pro?' });
    await signOut.getByRole('button', { name: 'Sign out' }).click();
    await waitForRoute(page, '/welcome');
    assert.equal(await page.locator('h1').textContent(), 'Sign in to Vellomar Pro');
    assert.equal(await page.evaluate(() => localStorage.getItem('vellomar-pro.setup')), null);
  });

  it('keyboard shortcuts use Control here, never with Shift or Alt', async () => {
    await page.keyboard.press('Control+Shift+K');
    await page.keyboard.press('Control+Alt+K');
    await page.keyboard.press('Meta+K');
    assert.equal(await page.evaluate(() => location.hash), '#/');
    await page.keyboard.press('Control+K');
    await waitForRoute(page, '/search');
    await page.keyboard.press('Control+O');
    await waitForRoute(page, '/');
    await page.keyboard.press('Control+N');
    await page.getByRole('dialog', { name: 'Guarded projects' }).waitFor();
    await page.keyboard.press('Escape');
    // The sheet leaves through its closing transition; on a busy machine that takes a moment.
    await page.getByRole('dialog').waitFor({ state: 'detached' });
    assert.equal(await page.getByRole('dialog').count(), 0);
    assert.equal(await page.evaluate(() => location.hash), '#/');
    await page.keyboard.press('Control+Comma');
    await waitForRoute(page, '/settings');
  });

  it('the full name gives way to the short name when the trigger is too narrow, and comes back', async () => {
    await page.locator('.account-trigger .account-name', { hasText: 'Alex Morgan' }).waitFor();
    await page.evaluate(() => {
      document.querySelector('.account').style.maxWidth = '110px';
      window.dispatchEvent(new Event('resize'));
    });
    await page.locator('.account-name', { hasText: /^Alex$/ }).waitFor();
    await page.evaluate(() => {
      document.querySelector('.account').style.maxWidth = '';
      window.dispatchEvent(new Event('resize'));
    });
    await page.locator('.account-name', { hasText: 'Alex Morgan' }).waitFor();
  });

  it('left no page error and asked no other origin', () => {
    assert.deepEqual(b.errors, []);
    assert.deepEqual(b.foreign, []);
  });
});
