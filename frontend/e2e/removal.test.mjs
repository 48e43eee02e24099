import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { callsOf, openRoute, SAMPLE, screenshot, suiteBrowser, waitForRoute, withProgram } from './support.mjs';

describe('removal with the preview samples', () => {
  const b = suiteBrowser();
  const { page } = b;

  const row = (name) => page.locator('.rm-row', { has: page.getByRole('checkbox', { name: `Remove Vellomar from ${name}` }) });

  it('reviews the sample plan: projects, plugins, the computer', async () => {
    await openRoute(page, '/remove');
    await page.getByText('Settings › Advanced').waitFor();
    await page.getByText('This takes Vellomar off this computer.', { exact: false }).waitFor();
    assert.equal(await page.getByRole('checkbox', { name: 'Remove Vellomar from atlas-web' }).isChecked(), true);
    assert.equal(await page.getByRole('checkbox', { name: 'Remove Vellomar from billing-api' }).isChecked(), true);
    const none = page.getByRole('checkbox', { name: 'Remove Vellomar from field notes' });
    assert.equal(await none.isChecked(), false);
    assert.equal(await none.isDisabled(), true);
    assert.equal(await row('field notes').locator('.rm-hint').textContent(), 'No .vellomar/ here — nothing to clean');
    assert.equal(await row('atlas-web').locator('.rm-hint').first().textContent(), 'Keeps every file as it is; removes .vellomar/');
    const claude = page.getByRole('region', { name: 'Claude Code' });
    assert.deepEqual(await claude.locator('.rm-plugin .mono').allTextContents(), ['vellomar@vellomar', 'vellomar-pro@vellomar-pro', 'auto-route@vellomar']);
    assert.equal(await claude.locator('.rm-plugin .rm-hint').nth(2).textContent(), `project scope in ${SAMPLE}/billing-api`);
    assert.deepEqual(await claude.locator('.rm-market .mono').allTextContents(), ['vellomar-pro', 'vellomar']);
    const computer = page.getByRole('region', { name: 'Account and this computer' });
    await computer.getByText('Turned off').waitFor();
    await computer.getByText('~/.vellomar/pro · ~/.local/share/dev.vellomar.pro').waitFor();
  });

  it('unticking a project hides its project plugin; restoring changes its summary', async () => {
    await page.getByRole('checkbox', { name: 'Remove Vellomar from billing-api' }).uncheck();
    assert.equal(await page.locator('.rm-plugin').count(), 2);
    const restore = row('atlas-web').getByRole('checkbox', { name: /^Restore the originals from \.vellomar\/backup\/ \(taken .+\)$/ });
    await restore.check();
    assert.match(await row('atlas-web').locator('.rm-hint').first().textContent(), /^2 originals restored \(from .+\) · 3 generated files removed · 1 edited file kept$/);
    assert.equal(await row('atlas-web').locator('.rm-hint').nth(1).textContent(), 'kept: .github/copilot-instructions.md');
    await screenshot(page, 'removal-review.png');
  });

  it('confirms, runs the steps one by one and ends with the last step', async () => {
    await page.getByRole('button', { name: 'Remove Vellomar…' }).click();
    const dialog = page.getByRole('alertdialog', { name: 'Remove Vellomar?' });
    const body = await dialog.locator('.dialog-body').textContent();
    assert.match(body, /^1 project lose \.vellomar\/, 1 project with their originals restored\. .+This can’t be undone from the app\.$/);
    await dialog.getByRole('button', { name: 'Remove' }).click();
    const steps = page.getByRole('list', { name: 'Removal progress' });
    await steps.locator('.step-running').first().waitFor();
    // Each of the preview's steps runs for half a second, and more on a busy machine.
    await page.getByText('Vellomar is removed.').waitFor({ timeout: 30000 });
    assert.deepEqual(await steps.locator('.mono').allTextContents(), [
      'Restore the originals in atlas-web',
      'claude plugin uninstall vellomar@vellomar --scope user',
      'claude plugin uninstall vellomar-pro@vellomar-pro --scope user',
      'claude plugin uninstall auto-route@vellomar --scope project',
      'Sign out on this computer',
      'Turn off start at login',
      'Delete Vellomar Pro’s data on this computer',
    ]);
    assert.equal(await steps.locator('.step-done').count(), 7);
    await page.getByText('One step is left, and it’s yours: Drag Vellomar Pro from Applications to the Trash.').waitFor();
    await page.getByRole('button', { name: 'Quit Vellomar Pro' }).waitFor();
    await screenshot(page, 'removal-done.png');
  });

  it('"Cancel" goes back to the advanced settings', async () => {
    await openRoute(page, '/settings');
    await openRoute(page, '/remove');
    await page.getByRole('button', { name: 'Cancel' }).click();
    await waitForRoute(page, '/settings/advanced');
  });

  it('left no page error and asked no other origin', () => {
    assert.deepEqual(b.errors, []);
    assert.deepEqual(b.foreign, []);
  });
});

const PLAN = `{
  claudeFound: true,
  plugins: [{ id: 'vellomar-pro@vellomar-pro', scope: 'project', project: '/home/sam/b' }],
  marketplaces: [],
  projects: [
    { path: '/home/sam/a', name: 'a', vellomar: true, restore: [], delete: [], keep: [], backupSince: null, vellomarSource: false, notes: [] },
    { path: '/home/sam/src', name: 'src', vellomar: true, restore: [], delete: [], keep: [], backupSince: null, vellomarSource: true, notes: [] },
    { path: '/home/sam/b', name: 'b', vellomar: true, restore: ['x'], delete: [], keep: [], backupSince: null, vellomarSource: false, notes: [] },
  ],
  data: [],
  autostart: false,
  signedIn: false,
  lastStep: 'Drag Vellomar Pro from Applications to the Trash.',
}`;

describe('removal against the program', () => {
  it('a failed plan shows the error card and no review', () =>
    withProgram(`() => ({ uninstall_plan: () => { throw '\`claude plugin list --json\` printed output Vellomar Pro doesn’t recognise'; } })`, async (page) => {
      await openRoute(page, '/remove');
      await page.getByRole('alert').getByText('`claude plugin list --json` printed output Vellomar Pro doesn’t recognise').waitFor();
      assert.equal(await page.getByRole('button', { name: 'Remove Vellomar…' }).count(), 0);
      assert.equal(await page.getByText('Looking at what Vellomar put on this computer…').count(), 0);
    }));

  it('sends the choices in the order ticked, shows events as they come and counts a failed step', () =>
    withProgram(
      `() => ({
        uninstall_plan: ${PLAN},
        uninstall_run: () => new Promise((resolve) => { window.__finish = resolve; }),
        quit_app: null,
      })`,
      async (page) => {
        await openRoute(page, '/remove');
        await page.getByText('Claude Code', { exact: true }).waitFor();
        await page.getByText('This is the Vellomar source repository: removing .vellomar/ ends its own dogfooding. Left unticked.').waitFor();
        assert.equal(await page.getByRole('checkbox', { name: 'Remove Vellomar from src' }).isChecked(), false);
        assert.equal(await page.getByText('Not signed in here').count(), 1);
        assert.equal(await page.getByText('Already off').count(), 1);
        assert.equal(await page.getByText('none', { exact: true }).count(), 1);
        // A project plugin of a ticked project is listed; "b" is ticked at load.
        assert.equal(await page.locator('.rm-plugin').count(), 1);
        await page.getByRole('checkbox', { name: 'Remove Vellomar from a' }).uncheck();
        await page.getByRole('checkbox', { name: 'Remove Vellomar from src' }).check();
        await page.getByRole('checkbox', { name: 'Remove Vellomar from a' }).check();
        await page.getByRole('checkbox', { name: /^Restore the originals/ }).check();
        await page.getByRole('button', { name: 'Remove Vellomar…' }).click();
        await page.getByRole('alertdialog').getByRole('button', { name: 'Remove' }).click();
        await page.getByRole('list', { name: 'Removal progress' }).waitFor({ state: 'attached' });
        assert.deepEqual(await callsOf(page, 'uninstall_run'), [
          {
            choices: [
              { path: '/home/sam/b', restore: true },
              { path: '/home/sam/src', restore: false },
              { path: '/home/sam/a', restore: false },
            ],
          },
        ]);
        const step = (index, state, detail = null) => ({ index, total: 2, label: index === 0 ? 'Stop managing a' : 'Turn off start at login', state, detail });
        await page.evaluate((s) => window.__emit('uninstall-progress', s), step(0, 'running'));
        await page.locator('.rm-step.step-running').waitFor();
        await page.evaluate((s) => window.__emit('uninstall-progress', s), step(0, 'done'));
        await page.locator('.rm-step.step-done').waitFor();
        assert.equal(await page.locator('.rm-step').count(), 1);
        await page.evaluate((steps) => window.__finish(steps), [step(0, 'done'), step(1, 'failed', 'The login item could not be changed')]);
        await page.getByText('Done, with 1 step that didn’t work — see above.').waitFor();
        await page.getByText('The login item could not be changed').waitFor();
        assert.equal(await page.getByRole('img', { name: 'Failed' }).count(), 1);
        await page.getByRole('button', { name: 'Quit Vellomar Pro' }).click();
        assert.equal((await callsOf(page, 'quit_app')).length, 1);
      },
    ));

  it('a rejected run shows its reason and still ends with the last step; nothing ticked sends no choice', () =>
    withProgram(
      `() => ({
        uninstall_plan: { ...${PLAN}, projects: [], claudeFound: false },
        uninstall_run: () => { throw '/home/sam/a isn’t one of your guarded projects.'; },
      })`,
      async (page) => {
        await openRoute(page, '/remove');
        await page.getByText('No guarded projects.').waitFor();
        await page.getByText('Claude Code isn’t on this computer; nothing to remove there.').waitFor();
        await page.getByRole('button', { name: 'Remove Vellomar…' }).click();
        assert.match(await page.locator('.dialog-body').textContent(), /^No project is changed\. /);
        await page.getByRole('alertdialog').getByRole('button', { name: 'Remove' }).click();
        await page.getByRole('alert').getByText('/home/sam/a isn’t one of your guarded projects.').waitFor();
        await page.getByText('One step is left, and it’s yours:', { exact: false }).waitFor();
        assert.deepEqual(await callsOf(page, 'uninstall_run'), [{ choices: [] }]);
      },
    ));
});
