import { readFileSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { openBrowser, openRoute } from './support.mjs';

// The page as the program shows it: the start script's marker word and platform, and a page
// bridge that records the calls (the real one is tested with the program itself).
const cmake = readFileSync(new URL('../../CMakeLists.txt', import.meta.url), 'utf8');
const MARKER = /set\(\s*VELLOMAR_RUNTIME_MARKER\s+"([^"]+)"/.exec(cmake)[1];

function startScript(platform) {
  // Chromium runs this before the document element exists; the program's runs just after.
  return `const mark = () => {
  document.documentElement.dataset.runtime = ${JSON.stringify(MARKER)};
  document.documentElement.dataset.platform = ${JSON.stringify(platform)};
};
if (document.documentElement) mark();
else new MutationObserver((_, o) => document.documentElement && (o.disconnect(), mark())).observe(document, { childList: true });
window.__calls = [];
const answers = {
  get_setup: { complete: true, method: 'email', account: 'sam@example.com', guarded: ['/home/sam/app'], openAtLogin: true, completedAt: null },
  account_get: { email: 'sam@example.com', name: 'Sam Lee' },
  service_status: null,
  dashboard: { projects: [{ path: '/home/sam/app', display: '~/app', name: 'app', git: true, vellomar: true, lastUsed: null, exists: true, sessionsThisWeek: 1, lastActivity: 1, live: false }], live: [], recentSessions: [], plugin: null, claudeFound: true, generatedAt: 1 },
};
window.vellomarShell = {
  invoke(command, args) {
    window.__calls.push(command);
    return command in answers ? Promise.resolve(answers[command]) : Promise.reject('command ' + command + ' not found');
  },
  listen() { return () => {}; },
  startDragging() {},
  toggleMaximize() {},
};`;
}

for (const platform of ['linux', 'macos']) {
  describe(`desktop mode on ${platform}`, () => {
    let b;
    before(async () => {
      b = await openBrowser();
      await b.page.addInitScript(startScript(platform));
      await openRoute(b.page, '/');
      await b.page.locator('.recent-row').waitFor();
    });
    after(async () => b.close());

    it('calls the program, not the preview', async () => {
      const calls = await b.page.evaluate(() => window.__calls);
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
      await b.page.waitForFunction(() => location.hash === '#/welcome');
      const calls = await b.page.evaluate(() => window.__calls);
      assert.ok(calls.includes('sign_out') && calls.includes('reset_setup'));
    });

    it('left no page error', () => assert.deepEqual(b.errors, []));
  });
}
