import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { suiteBrowser, waitForRoute } from './support.mjs';

// The page as the program shows it: the start script's marker word and platform, and a page
// bridge that records the calls (the real one is tested with the program itself). The Pro plugin
// and activity commands are left unanswered, as a program without them answers.
const ANSWERS = `() => ({
  get_setup: { complete: true, method: 'email', account: 'sam@example.com', guarded: ['/home/sam/app'], openAtLogin: true, completedAt: null },
  account_get: { email: 'sam@example.com', name: 'Sam Lee' },
  service_status: null,
  pro_plugin_status: undefined,
  activity_record: undefined,
  dashboard: { projects: [{ path: '/home/sam/app', display: '~/app', name: 'app', git: true, vellomar: true, lastUsed: null, exists: true, sessionsThisWeek: 1, lastActivity: 1, live: false }], live: [], recentSessions: [], plugin: null, claudeFound: true, generatedAt: 1 },
})`;
const commandsCalled = (page) => page.evaluate(() => window.__calls.map((c) => c.command));

for (const platform of ['linux', 'macos']) {
  describe(`desktop mode on ${platform}`, () => {
    const b = suiteBrowser({ answers: ANSWERS, platform, route: '/', ready: (page) => page.locator('.recent-row').waitFor() });

    it('calls the program, not the preview', async () => {
      const calls = await commandsCalled(b.page);
      for (const command of ['account_get', 'service_status', 'pro_plugin_status', 'dashboard']) assert.ok(calls.includes(command), command);
      assert.equal(await b.page.locator('.account-name').textContent(), 'Sam Lee');
      assert.equal(await b.page.evaluate(() => document.documentElement.classList.contains('mode-desktop')), true);
    });

    it(platform === 'linux' ? 'has no drag-region height and uses the non-macOS actions' : 'keeps room for the window buttons and a 32 px drag region', async () => {
      const height = await b.page.locator('[data-drag-region]').evaluate((e) => e.getBoundingClientRect().height);
      assert.equal(height, platform === 'macos' ? 32 : 0);
      await b.page.locator('.sidebar').getByRole('button', { name: 'app actions' }).click();
      const items = await b.page.getByRole('menu', { name: 'app' }).getByRole('menuitem').allTextContents();
      assert.deepEqual(items, platform === 'macos' ? ['Show in Finder', 'Open in Terminal', 'Stop guarding…'] : ['Show in folder', 'Stop guarding…']);
      await b.page.keyboard.press('Escape');
    });

    it('a failed account command shows as the ordinary failure', async () => {
      // The account commands come later: until then the program answers "not found".
      await b.page.locator('.account-trigger').click();
      await b.page.getByRole('menuitem', { name: 'Sign out' }).click();
      await b.page.getByRole('alertdialog').getByRole('button', { name: 'Sign out' }).click();
      await waitForRoute(b.page, '/welcome');
      const calls = await commandsCalled(b.page);
      assert.ok(calls.includes('sign_out') && calls.includes('reset_setup'));
    });

    it('left no page error', () => assert.deepEqual(b.errors, []));
  });
}
