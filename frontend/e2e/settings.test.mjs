import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { callsOf, openRoute, screenshot, suiteBrowser, waitForRoute, withProgram } from './support.mjs';

const toastSays = (page, text) => page.getByRole('status').getByText(text).waitFor();

describe('settings with the preview samples', () => {
  const b = suiteBrowser({
    ready: (page) => page.context().grantPermissions(['clipboard-read', 'clipboard-write']),
  });
  const { page } = b;

  it('General: the controls change only themselves and start afresh', async () => {
    await openRoute(page, '/settings');
    const win = page.getByRole('region', { name: 'Settings' });
    await win.getByRole('heading', { level: 1, name: 'General' }).waitFor();
    const sections = page.getByRole('navigation', { name: 'Sections' });
    assert.deepEqual(await sections.getByRole('link').allTextContents(), ['General', 'Account', 'Tools', 'Updates', 'Privacy', 'Advanced']);
    assert.equal(await sections.locator('[aria-current="page"]').textContent(), 'General');
    const dock = page.getByRole('switch', { name: 'Show Dock icon' });
    assert.equal(await dock.getAttribute('aria-checked'), 'false');
    assert.equal(await page.getByRole('switch', { name: 'Open Vellomar Pro at login' }).getAttribute('aria-checked'), 'true');
    assert.equal(await page.getByRole('switch', { name: 'Every time an edit is held' }).getAttribute('aria-checked'), 'false');
    await dock.click();
    await page.getByRole('group', { name: 'Theme' }).getByRole('button', { name: 'Light' }).click();
    assert.equal(await dock.getAttribute('aria-checked'), 'true');
    assert.equal(await page.getByRole('button', { name: 'Light' }).getAttribute('aria-pressed'), 'true');
    assert.equal(await page.getByRole('group', { name: 'Accent colour' }).getByRole('button').count(), 5);
    await screenshot(page, 'settings-general.png');
    await sections.getByRole('link', { name: 'Privacy' }).click();
    await page.getByRole('heading', { name: 'Your work stays on this computer.' }).waitFor();
    await sections.getByRole('link', { name: 'General' }).click();
    assert.equal(await page.getByRole('switch', { name: 'Show Dock icon' }).getAttribute('aria-checked'), 'false');
    assert.equal(await page.getByRole('button', { name: 'Dark' }).getAttribute('aria-pressed'), 'true');
    await page.getByRole('button', { name: 'Close settings' }).click();
    await waitForRoute(page, '/');
  });

  it('Account: the sample account, its export, and a mismatched deletion', async () => {
    await openRoute(page, '/settings/account');
    await page.getByText('Sign out of alex@example.com').waitFor();
    await page.getByRole('button', { name: 'Download' }).click();
    await toastSays(page, 'Saved to not saved in the browser preview');
    await page.getByRole('button', { name: 'Delete account…' }).click();
    const field = page.getByRole('textbox', { name: 'Type alex@example.com to confirm' });
    assert.equal(await field.getAttribute('placeholder'), 'Type alex@example.com to confirm');
    const forever = page.getByRole('button', { name: 'Delete forever' });
    assert.equal(await forever.isDisabled(), true);
    await field.fill(' ALEX@example.com ');
    assert.equal(await forever.isDisabled(), false);
    await page.getByRole('button', { name: 'Cancel' }).click();
    assert.equal(await field.count(), 0);
    await page.getByRole('button', { name: 'Delete account…' }).click();
    assert.equal(await field.inputValue(), '');
  });

  it('Tools: the checks, installing the plugin with its steps, and the service', async () => {
    await openRoute(page, '/settings/tools');
    await page.getByText('claude 2.1.347 · ~/.local/bin/claude').waitFor();
    const install = page.getByRole('button', { name: 'Install', exact: true });
    await page.getByText('Not installed', { exact: true }).waitFor();
    await page.getByText('vellomar-pro 0.1.0').waitFor();
    await page.getByText(/^127\.0\.0\.1:47821 · started 2 h ago · 1 session connected$/).waitFor();
    await page.getByText(/^128 hook calls · 42 tool calls · 3 edits held · last (just now|1 min ago)$/).waitFor();
    await install.click();
    await page.getByRole('button', { name: 'Installing…' }).waitFor();
    await page.getByText('Add the vellomar marketplace').waitFor();
    await page.getByText('Install the vellomar plugin').waitFor();
    await toastSays(page, 'Vellomar plugin 0.1.0 installed');
    await screenshot(page, 'settings-tools.png');
  });

  it('Updates: a development build has nowhere to update from', async () => {
    await openRoute(page, '/settings/updates');
    await page.getByText('Browser preview').waitFor();
    await page.getByText('Not yet').waitFor();
    await page.getByText('Release 2026.10.2').waitFor();
    await page.getByText('7 roles. New playbooks arrive with app updates.').waitFor();
    await page.getByRole('button', { name: 'Check now' }).click();
    await page.getByText('This is a development build, so it has nowhere to update from. Release builds check the update server.').waitFor();
    await page.getByText('just now').waitFor();
    assert.doesNotMatch(await page.getByRole('status').textContent(), /latest version/);
  });

  it('Advanced: copies the address and the diagnostics', async () => {
    await openRoute(page, '/settings/advanced');
    await page.getByRole('button', { name: 'Copy address' }).click();
    await toastSays(page, 'Support address copied');
    assert.match(await page.evaluate(() => navigator.clipboard.readText()), /^\S+@\S+$/);
    await page.getByText('Pro service running').waitFor();
    await page.getByRole('button', { name: 'Copy', exact: true }).click();
    await toastSays(page, 'Diagnostics copied — no project names or contents included');
    const text = await page.evaluate(() => navigator.clipboard.readText());
    assert.equal(text.split('\n')[2], 'Service: running on 127.0.0.1:47821');
    assert.equal(text.split('\n')[4], 'Claude Code: 2.1.347');
    await page.getByRole('link', { name: 'Remove…' }).click();
    await waitForRoute(page, '/remove');
  });

  it('left no page error and asked no other origin', () => {
    assert.deepEqual(b.errors, []);
    assert.deepEqual(b.foreign, []);
  });
});

describe('settings against the program', () => {
  it('Tools: Claude Code missing disables installing; a failed check shows its message', () =>
    withProgram(
      `() => ({
        startup_checks: () => { throw 'The setup file could not be read'; },
      })`,
      async (page) => {
        await openRoute(page, '/settings/tools');
        await page.getByRole('alert').getByText('The setup file could not be read').waitFor();
        await page.getByText('Looking for Claude Code…').waitFor();
        await page.evaluate(() => {
          window.__answers.startup_checks = {
            setup: { complete: true, method: 'email', account: null, guarded: [], openAtLogin: true, completedAt: null },
            claude: { found: false, path: null, version: null, error: null },
            plugin: { installed: true, enabled: false, version: '0.1.0', error: null },
          };
        });
        await openRoute(page, '/settings');
        await openRoute(page, '/settings/tools');
        await page.getByText('Not found on this computer').waitFor();
        await page.getByText('vellomar@vellomar 0.1.0 · turned off').waitFor();
        assert.equal(await page.getByRole('button', { name: 'Reinstall' }).isDisabled(), true);
      },
    ));

  it('Updates: an offered release installs; a failure enables the buttons again', () =>
    withProgram(
      `() => ({
        update_check: { availableHere: true, current: '0.1.0', version: '0.2.0', notes: 'Faster overview.\\nFewer clicks.' },
        update_install: () => { throw 'The signature does not match'; },
      })`,
      async (page) => {
        await openRoute(page, '/settings/updates');
        await page.getByText('Installed on this computer').waitFor();
        await page.getByRole('button', { name: 'Check now' }).click();
        await page.getByText('Vellomar Pro 0.2.0 is available').waitFor();
        assert.equal(await page.locator('.set-notes').textContent(), 'Faster overview.\nFewer clicks.');
        await page.getByRole('button', { name: 'Install and restart' }).click();
        await page.getByRole('alert').getByText('The signature does not match').waitFor();
        assert.equal(await page.getByRole('button', { name: 'Install and restart' }).isDisabled(), false);
        assert.equal((await callsOf(page, 'update_install')).length, 1);
        await page.evaluate(() => (window.__answers.update_check = { availableHere: true, current: '0.1.0', version: null, notes: null }));
        await page.getByRole('button', { name: 'Check now' }).click();
        await toastSays(page, 'Vellomar Pro 0.1.0 is the latest version');
      },
    ));

  it('Account: signing out ends at sign-in even when the program refuses', () =>
    withProgram(`() => ({ sign_out: () => { throw 'offline'; }, reset_setup: null })`, async (page) => {
      await openRoute(page, '/settings/account');
      await page.getByRole('button', { name: 'Sign out' }).click();
      await waitForRoute(page, '/welcome');
      assert.equal((await callsOf(page, 'reset_setup')).length, 1);
    }));

  it('Advanced: the diagnostics of a stopped service, and start over', () =>
    withProgram(
      `() => ({
        service_status: { running: false, error: 'Address in use (os error 98)', port: null, startedAt: null, pausedUntil: null, hooksServed: 0, editsHeld: 0, toolCalls: 0, lastHookAt: null, connected: [], playbookRelease: '2026.10.2', roles: [] },
        startup_checks: () => { throw 'no'; },
        reset_setup: null,
      })`,
      async (page) => {
        await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
        await openRoute(page, '/settings/advanced');
        await page.getByText('Pro service stopped').waitFor();
        await page.getByRole('button', { name: 'Copy', exact: true }).click();
        await toastSays(page, 'Diagnostics copied — no project names or contents included');
        const lines = (await page.evaluate(() => navigator.clipboard.readText())).split('\n');
        assert.deepEqual(lines.slice(1, 5), ['Platform: linux', 'Service: not running (Address in use (os error 98))', 'Playbooks: 2026.10.2', 'Claude Code: not found']);
        await page.getByRole('button', { name: 'Start over' }).click();
        await waitForRoute(page, '/launch');
        assert.equal((await callsOf(page, 'reset_setup')).length, 1);
      },
    ));
});
