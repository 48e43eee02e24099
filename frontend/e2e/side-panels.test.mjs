import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { guard, openRoute, suiteBrowser } from './support.mjs';

// What the user picks on each screen, and what the panel then shows: the panel's name and a few of
// its parts. `close` is how the user puts it away again in a narrow window.
const PICKS = [
  {
    pick: 'a memory note',
    route: '/memory',
    opener: (page) => page.getByRole('region', { name: 'builder memory in atlas-web' }).getByRole('button', { name: /^Validation / }),
    panel: 'Note: Validation',
    shows: (panel) => [panel.getByRole('button', { name: 'Edit' }), panel.getByRole('button', { name: 'Delete' })],
    close: 'Escape',
  },
  {
    pick: '"New note"',
    route: '/memory',
    opener: (page) => page.getByRole('region', { name: 'builder memory in atlas-web' }).getByRole('button', { name: 'New note' }),
    panel: 'New note',
    shows: (panel) => [panel.getByText('builder · atlas-web · project'), panel.getByRole('button', { name: 'Save note' })],
    close: 'Escape',
  },
  {
    pick: 'a project',
    route: '/projects',
    opener: (page) => page.getByRole('listbox', { name: 'Project list' }).getByRole('option', { name: /^billing-api/ }),
    panel: 'Inspector: billing-api',
    shows: (panel) => [panel.getByText('claude, cursor, codex'), panel.getByRole('button', { name: 'Open project' })],
    close: 'button',
  },
  {
    pick: 'a feature map',
    route: '/maps',
    opener: (page) => page.getByRole('listbox', { name: 'Features' }).getByRole('option', { name: /^billing/ }),
    panel: 'Map: billing',
    shows: (panel) => [panel.getByText('Invoices, webhooks and retries.', { exact: false }), panel.getByRole('button', { name: 'Copy command' })],
    close: 'Escape',
  },
  {
    pick: 'a session',
    route: '/live',
    opener: (page) => page.getByRole('listbox', { name: 'Sessions' }).getByRole('option', { name: /Retry failed invoice webhooks/ }),
    panel: 'Session: Retry failed invoice webhooks',
    shows: (panel) => [panel.getByText('Prompts · replies · tool calls'), panel.getByText('Done: the form now checks', { exact: false })],
    close: 'button',
  },
  {
    pick: 'an activity event',
    route: '/activity',
    opener: (page) => page.getByRole('region', { name: 'Timeline' }).getByRole('button', { name: /^Vellomar set up in billing-api/ }),
    panel: 'Event: Vellomar set up in billing-api',
    shows: (panel) => [panel.getByText('vellomar init --apply'), panel.getByRole('button', { name: 'Project details' })],
    close: 'Escape',
  },
  {
    pick: 'a playbook',
    route: '/playbooks',
    opener: (page) => page.getByRole('region', { name: 'Roles' }).getByRole('button', { name: /^tester / }),
    panel: 'tester playbook',
    shows: (panel) => [panel.getByText('get_playbook("tester")'), panel.getByRole('button', { name: 'Copy playbook' })],
    close: 'button',
  },
];

/** The screen's side panels that can be seen: hidden ones are no landmark. */
const panels = (page) => page.locator('.screen').getByRole('complementary');

/** Waits until `locator`'s element holds the focus. */
async function waitForFocus(page, locator) {
  await page.waitForFunction((el) => el === document.activeElement, await locator.elementHandle());
}

describe('side panels in a window of 1100 px, the narrowest the main window gets', () => {
  const b = suiteBrowser({ size: { width: 1100, height: 720 }, ready: (page) => guard(page, ['atlas-web', 'billing-api'], '/') });
  const { page } = b;

  for (const c of PICKS) {
    it(`${c.pick} opens its panel over the list, and closing it gives the focus back`, async () => {
      await openRoute(page, c.route);
      const opener = c.opener(page);
      await opener.waitFor();
      // What the screen selects by itself stays out of sight.
      assert.equal(await panels(page).count(), 0);
      await opener.click();
      const panel = page.locator('.screen').getByRole('complementary', { name: c.panel, exact: true });
      await panel.waitFor();
      for (const part of c.shows(panel)) await part.waitFor();
      const box = await panel.boundingBox();
      const screen = await page.locator('.screen').boundingBox();
      assert.ok(box.x >= screen.x && box.x + box.width <= screen.x + screen.width, `the panel ${JSON.stringify(box)} does not fit the screen ${JSON.stringify(screen)}`);
      assert.ok(box.y >= screen.y && box.y + box.height <= screen.y + screen.height, `the panel ${JSON.stringify(box)} does not fit the screen ${JSON.stringify(screen)}`);
      if (c.close === 'Escape') await page.keyboard.press('Escape');
      else await panel.getByRole('button', { name: 'Close' }).click();
      await panel.waitFor({ state: 'hidden' });
      await waitForFocus(page, opener);
      assert.equal(await panels(page).count(), 0);
    });
  }

  it('a new note’s title takes the focus as the panel opens', async () => {
    await openRoute(page, '/memory');
    await PICKS[1].opener(page).click();
    await page.getByRole('complementary', { name: 'New note' }).waitFor();
    await waitForFocus(page, page.getByRole('complementary', { name: 'New note' }).getByRole('textbox', { name: 'Title' }));
  });

  it('a dialog from the open panel covers the window, and Escape closes the dialog before the panel', async () => {
    await openRoute(page, '/memory');
    await PICKS[0].opener(page).click();
    const panel = page.getByRole('complementary', { name: PICKS[0].panel });
    await panel.getByRole('button', { name: 'Delete' }).click();
    const dialog = page.getByRole('alertdialog', { name: 'Delete validation.md?' });
    await dialog.waitFor();
    const scrim = await page.locator('.scrim').boundingBox();
    assert.deepEqual(scrim, { x: 0, y: 0, width: 1100, height: 720 });
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    assert.equal(await panel.isVisible(), true);
    await page.keyboard.press('Escape');
    await panel.waitFor({ state: 'hidden' });
  });

  it('a note deleted from the panel over the list closes the panel', async () => {
    await openRoute(page, '/memory');
    await PICKS[0].opener(page).click();
    const panel = page.getByRole('complementary', { name: PICKS[0].panel });
    await panel.getByRole('button', { name: 'Delete' }).click();
    await page.getByRole('alertdialog', { name: 'Delete validation.md?' }).getByRole('button', { name: 'Delete' }).click();
    await page.getByRole('status').getByText('validation.md deleted').waitFor();
    await panel.waitFor({ state: 'hidden' });
    assert.equal(await panels(page).count(), 0);
  });

  it('widened, an open panel stands beside the list; narrowed again, it waits for the next pick', async () => {
    await openRoute(page, '/projects');
    await PICKS[2].opener(page).click();
    const panel = page.getByRole('complementary', { name: PICKS[2].panel });
    await panel.getByRole('button', { name: 'Close' }).waitFor();
    await page.setViewportSize({ width: 1440, height: 720 });
    await panel.getByRole('button', { name: 'Close' }).waitFor({ state: 'detached' });
    assert.equal(await panel.isVisible(), true);
    await page.setViewportSize({ width: 1100, height: 720 });
    await panel.waitFor({ state: 'hidden' });
    await PICKS[2].opener(page).click();
    await panel.getByRole('button', { name: 'Close' }).waitFor();
  });

  it('the overview has nothing to pick, so its panel stays out of sight', async () => {
    await openRoute(page, '/');
    await page.getByRole('region', { name: 'Needs attention' }).waitFor();
    assert.equal(await panels(page).count(), 0);
  });

  it('left no page error', () => assert.deepEqual(b.errors, []));
});

describe('side panels in a window of 1440 px', () => {
  const b = suiteBrowser({ size: { width: 1440, height: 900 }, ready: (page) => guard(page, ['atlas-web', 'billing-api'], '/') });
  const { page } = b;

  for (const c of PICKS) {
    it(`the panel stands beside the list before and after ${c.pick} is picked, with no close button`, async () => {
      await openRoute(page, c.route);
      const opener = c.opener(page);
      await opener.waitFor();
      await panels(page).first().waitFor();
      assert.equal(await panels(page).getByRole('button', { name: 'Close' }).count(), 0);
      await opener.click();
      const panel = page.locator('.screen').getByRole('complementary', { name: c.panel, exact: true });
      for (const part of c.shows(panel)) await part.waitFor();
      const list = await opener.boundingBox();
      const box = await panel.boundingBox();
      assert.ok(box.x >= list.x + list.width, `the panel ${JSON.stringify(box)} is not beside the row ${JSON.stringify(list)}`);
      assert.equal(await panel.getByRole('button', { name: 'Close' }).count(), 0);
    });
  }

  it('left no page error', () => assert.deepEqual(b.errors, []));
});
