import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { callsOf, openRoute, SAMPLE, screenshot, suiteBrowser, waitForRoute, withProgram } from './support.mjs';

/** Pastes a text into an element as the browser does. */
async function paste(locator, text) {
  await locator.evaluate((el, t) => {
    const data = new DataTransfer();
    data.setData('text', t);
    el.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
  }, text);
}

describe('onboarding with the preview samples', () => {
  const b = suiteBrowser();
  const { page } = b;

  it('the launch checks turn done one by one, then lead on', async () => {
    await openRoute(page, '/kit');
    await page.evaluate(() => localStorage.clear());
    await openRoute(page, '/launch');
    await page.getByRole('heading', { name: 'Starting Vellomar Pro' }).waitFor();
    const checks = page.getByRole('list', { name: 'Start-up checks' });
    assert.equal(await checks.locator('.is-running').count(), 1);
    await checks.locator('.is-done').nth(2).waitFor();
    assert.deepEqual(await checks.locator('.launch-detail').allTextContents(), [
      'First launch on this computer',
      'claude 2.1.347 · ~/.local/bin/claude',
      'Not installed yet',
    ]);
    // The sample account is signed in, the setup is not complete.
    await page.getByRole('link', { name: 'Continue' }).waitFor();
    await waitForRoute(page, '/welcome/connect');
  });

  it('signs in with a code: a bad address, a wrong code, then a pasted one', async () => {
    await openRoute(page, '/welcome');
    await page.getByText('Step 1 of 3 · Sign in').waitFor();
    const email = page.getByLabel('Email');
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'onb-email');
    await email.fill('sam@example');
    await page.getByRole('button', { name: 'Send code' }).click();
    await page.getByRole('alert').getByText('Enter the email address you use for Vellomar.').waitFor();
    assert.equal(await email.getAttribute('aria-invalid'), 'true');
    await email.fill('  Sam@Example.COM ');
    await page.getByRole('button', { name: 'Send code' }).click();
    await waitForRoute(page, '/welcome/verify');
    await page.getByText('We sent a 6-digit code to sam@example.com.').waitFor();
    await page.getByText(/^No email\? Check spam, or send a new code in (30|29|28) s\.$/).waitFor();
    await paste(page.getByLabel('Digit 1'), '000000');
    await page.getByRole('alert').getByText('That code didn’t match. 4 tries left.').waitFor();
    assert.deepEqual(await page.locator('.onb-digit').evaluateAll((els) => els.map((e) => e.value)), ['', '', '', '', '', '']);
    await page.getByLabel('Digit 1').pressSequentially('12');
    assert.deepEqual(await page.locator('.onb-digit').evaluateAll((els) => els.map((e) => e.value)), ['1', '2', '', '', '', '']);
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Digit 3');
    await page.keyboard.press('ArrowLeft');
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Digit 2');
    await paste(page.getByLabel('Digit 3'), '34-5 6');
    await waitForRoute(page, '/welcome/connect');
  });

  it('connects Claude Code by installing the plugins', async () => {
    await page.getByRole('button', { name: 'Install plugins' }).waitFor();
    await page.getByText('Installing changes these files').waitFor();
    await screenshot(page, 'onboarding-connect.png');
    await page.getByRole('button', { name: 'Install plugins' }).click();
    const log = page.getByRole('list', { name: 'Install progress' });
    await log.getByText('Add the vellomar marketplace').waitFor();
    // The preview's two install steps take about a second each, and more on a busy machine.
    await page.getByRole('heading', { name: 'Claude Code is connected' }).waitFor({ timeout: 30000 });
    assert.equal(await page.getByRole('button', { name: 'Skip for now' }).count(), 0);
    await page.getByRole('button', { name: 'Continue' }).click();
    await waitForRoute(page, '/welcome/projects');
  });

  it('picks projects: recent Git folders start selected; the filter narrows the list', async () => {
    await page.getByText('Found 5 folders Claude Code has opened.', { exact: false }).waitFor();
    assert.equal(await page.getByText('Claude Code isn’t connected yet', { exact: false }).count(), 0);
    await page.getByText('4 of 5 selected').waitFor();
    await page.getByLabel('Filter projects').fill('  API ');
    await page.getByText('4 of 5 selected · showing 1').waitFor();
    await page.getByRole('button', { name: 'Unselect shown' }).click();
    await page.getByText('3 of 5 selected · showing 1').waitFor();
    await page.getByLabel('Filter projects').fill('zzz');
    await page.getByText('No folders match “zzz”.').waitFor();
    await page.getByLabel('Filter projects').fill('');
    assert.match(await page.locator('.onb-folder', { hasText: 'atlas-web' }).locator('.onb-folder-path').textContent(), /^~\/code\/atlas-web · used today$/);
    await page.getByRole('button', { name: 'Add a folder…' }).click();
    await page.getByRole('status').getByText('Opens a folder picker in the desktop build').waitFor();
    await page.getByRole('button', { name: 'Guard 3 projects' }).click();
    await waitForRoute(page, '/welcome/done');
  });

  it('all set: saves the setup and opens the overview', async () => {
    await page.getByRole('heading', { name: 'You’re all set' }).waitFor();
    await page.getByText('3 projects are guarded').waitFor();
    await page.getByText('atlas-web · mobile-app · infra').waitFor();
    await page.getByText('Closing the window keeps agents running. Opens at login.').waitFor();
    await page.getByRole('button', { name: 'Open Vellomar Pro' }).click();
    await waitForRoute(page, '/');
    const saved = await page.evaluate(() => JSON.parse(localStorage.getItem('vellomar-pro.setup')));
    assert.equal(saved.complete, true);
    assert.equal(saved.account, 'sam@example.com');
    assert.deepEqual(saved.guarded, ['atlas-web', 'mobile-app', 'infra'].map((n) => `${SAMPLE}/${n}`));
    assert.match(saved.completedAt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  });

  it('left no page error and asked no other origin', () => {
    assert.deepEqual(b.errors, []);
    assert.deepEqual(b.foreign, []);
  });
});

const SETUP = `{ complete: true, method: 'email', account: 'sam@example.com', guarded: [], openAtLogin: true, completedAt: null }`;
const CHECKS = `{ setup: ${SETUP}, claude: { found: true, path: '/usr/bin/claude', version: '2.1.3', error: null }, plugin: { installed: true, enabled: true, version: '0.1.0', error: null } }`;

describe('onboarding against the program', () => {
  it('a failed start offers "Try again", which checks afresh', () =>
    withProgram(`() => ({ startup_checks: () => { throw 'The setup file could not be read'; } })`, async (page) => {
      await openRoute(page, '/launch');
      await page.getByRole('heading', { name: 'Vellomar Pro couldn’t start' }).waitFor();
      await page.getByRole('alert').getByText('The setup file could not be read').waitFor();
      await page.evaluate((c) => (window.__answers.startup_checks = eval(`(${c})`)), CHECKS);
      await page.getByRole('button', { name: 'Try again' }).click();
      await page.getByRole('heading', { name: 'Starting Vellomar Pro' }).waitFor();
      await page.getByRole('link', { name: 'Open now' }).click();
      await waitForRoute(page, '/');
      assert.equal((await callsOf(page, 'startup_checks')).length, 2);
    }));

  it('an unreachable account service does not stop a set-up user', () =>
    withProgram(`() => ({ startup_checks: ${CHECKS}, account_get: () => { throw { code: 'network', message: 'offline', status: 0 }; } })`, async (page) => {
      await openRoute(page, '/launch');
      await waitForRoute(page, '/', { timeout: 30000 });
    }));

  it('marks a refused address with the danger colour until the user types again', () =>
    withProgram(`() => ({})`, async (page) => {
      await openRoute(page, '/welcome');
      const email = page.getByLabel('Email');
      await email.fill('not-an-address');
      await page.getByRole('button', { name: 'Send code' }).click();
      await page.getByRole('alert').getByText('Enter the email address you use for Vellomar.').waitFor();
      const danger = 'rgb(255, 107, 129)'; // --danger, #ff6b81
      const borderIs = (colour, same) =>
        page.waitForFunction(([c, s]) => (getComputedStyle(document.getElementById('onb-email')).borderColor === c) === s, [colour, same]);
      await borderIs(danger, true);
      assert.equal(await email.getAttribute('aria-invalid'), 'true');
      await email.pressSequentially('x');
      await borderIs(danger, false);
      assert.equal(await email.getAttribute('aria-invalid'), 'false');
    }));

  it('no stored session leads to sign-in; a code sent moments ago still opens the code screen', () =>
    withProgram(
      `() => ({ startup_checks: ${CHECKS}, account_get: null, auth_start: () => { throw { code: 'rate_limited', message: 'Wait a moment.', status: 429, retryAfter: 12 }; } })`,
      async (page) => {
        await openRoute(page, '/launch');
        await page.getByRole('link', { name: 'Continue' }).click();
        await waitForRoute(page, '/welcome');
        await page.getByLabel('Email').fill('sam@example.com');
        await page.getByRole('button', { name: 'Send code' }).click();
        await waitForRoute(page, '/welcome/verify');
        assert.deepEqual(await callsOf(page, 'auth_start'), [{ email: 'sam@example.com' }]);
      },
    ));

  it('an expired code locks the boxes until a new code is sent', () =>
    withProgram(
      `() => ({
        auth_start: { ok: true, resendAfter: 0 },
        auth_verify: () => { throw { code: 'code_expired', message: 'expired', status: 400 }; },
      })`,
      async (page) => {
        await openRoute(page, '/welcome');
        await page.getByLabel('Email').fill('sam@example.com');
        await page.getByRole('button', { name: 'Send code' }).click();
        await waitForRoute(page, '/welcome/verify');
        await paste(page.getByLabel('Digit 1'), '123456');
        await page.getByRole('alert').getByText('That code has expired. Send a new one.').waitFor();
        assert.equal(await page.getByLabel('Digit 1').isDisabled(), true);
        assert.equal(await page.getByRole('button', { name: 'Sign in' }).isDisabled(), true);
        // The countdown runs 30 s; the link shows only at 0. Each of its seconds starts once the
        // last one is drawn, so on a busy machine it runs longer: the wait allows for that.
        assert.equal(await page.getByRole('button', { name: 'Send a new code' }).count(), 0);
        await page.getByRole('button', { name: 'Send a new code' }).waitFor({ timeout: 90000 });
        assert.equal(await page.locator('.onb-hint').textContent(), 'Send a new code');
        await page.getByRole('button', { name: 'Send a new code' }).click();
        await page.getByRole('status').getByText('New code sent to sam@example.com').waitFor();
        assert.equal(await page.getByLabel('Digit 1').isDisabled(), false);
        assert.deepEqual(await callsOf(page, 'auth_verify'), [{ email: 'sam@example.com', code: '123456' }]);
      },
    ));

  it('Claude Code missing: "Check again"; a plugin error: "Try again" installs', () =>
    withProgram(`() => ({ startup_checks: { ...${CHECKS}, claude: { found: false, path: null, version: null, error: null }, plugin: { installed: false, enabled: false, version: null, error: null } } })`, async (page) => {
      await openRoute(page, '/welcome/connect');
      await page.getByRole('heading', { name: 'Install Claude Code first' }).waitFor();
      await page.getByText('Not found on this computer').waitFor();
      await page.evaluate((c) => {
        const checks = eval(`(${c})`);
        window.__answers.startup_checks = { ...checks, plugin: { installed: false, enabled: false, version: null, error: 'claude plugin list failed' } };
        window.__answers.install_plugin = () => { throw 'marketplace add failed'; };
      }, CHECKS);
      await page.getByRole('button', { name: 'Check again' }).click();
      await page.getByText('That didn’t work.').waitFor();
      await page.getByText('claude plugin list failed').waitFor();
      await page.getByText('/plugin install vellomar@vellomar').waitFor();
      await page.getByRole('button', { name: 'Try again' }).click();
      await page.getByText('marketplace add failed').waitFor();
      assert.equal((await callsOf(page, 'install_plugin')).length, 1);
    }));

  it('a failed save keeps the user on "All set"; finishing with nothing saves an empty list', () =>
    withProgram(`() => ({ discover_projects: [], save_setup: () => { throw 'Disk full'; } })`, async (page) => {
      await openRoute(page, '/welcome/projects');
      await page.getByText('Claude Code hasn’t opened any project folders here yet. Add one, or skip and add projects later.').waitFor();
      await page.getByText('Claude Code isn’t connected yet, so guarded projects wait until you install the plugin from Settings › Tools.').waitFor();
      await page.getByRole('button', { name: 'Skip for now' }).click();
      await page.getByText('No projects guarded yet').waitFor();
      await page.getByRole('button', { name: 'Open Vellomar Pro' }).click();
      await page.getByRole('alert').getByText('Couldn’t save setup: Disk full').waitFor();
      assert.equal(await page.getByRole('button', { name: 'Open Vellomar Pro' }).isDisabled(), false);
      await page.evaluate(() => (window.__answers.save_setup = null));
      await page.getByRole('button', { name: 'Open Vellomar Pro' }).click();
      await waitForRoute(page, '/');
      const saves = await callsOf(page, 'save_setup');
      assert.deepEqual(saves.at(-1).state.guarded, []);
      assert.deepEqual((await callsOf(page, 'activity_record')).find((a) => a.kind === 'setup_completed'), { kind: 'setup_completed', project: null, detail: '0 projects guarded' });
    }));
});

/** The main window as it opens, and the smallest the window lets itself be made. */
const WINDOW_SIZES = [
  [1440, 900],
  [1100, 720],
];

/**
 * Every element of the screen that is not wholly inside its box, and every box that scrolls: in the
 * step frame the box of an element of the card is the card, of the welcome column the column, and
 * both columns must lie in the window; a screen without the frame must lie in the window.
 */
function strayElements(page) {
  return page.evaluate(() => {
    const faults = [];
    const label = (e) => {
      const classes = typeof e.className === 'string' && e.className.trim() ? `.${e.className.trim().split(/\s+/).join('.')}` : '';
      const text = e.textContent.trim().slice(0, 30);
      return `${e.tagName.toLowerCase()}${classes}${text ? ` “${text}”` : ''}`;
    };
    const within = (r, box) => r.left >= box.left - 0.5 && r.right <= box.right + 0.5 && r.top >= box.top - 0.5 && r.bottom <= box.bottom + 0.5;
    const where = (r) => `${Math.round(r.left)},${Math.round(r.top)} ${Math.round(r.width)}×${Math.round(r.height)}`;
    const view = { left: 0, top: 0, right: innerWidth, bottom: innerHeight, width: innerWidth, height: innerHeight };
    const columns = [...document.querySelectorAll('.onb-welcome, .onb-card')];
    const boxes = columns.length > 0 ? columns : [document.querySelector('#root > *')];
    for (const box of boxes) {
      const outer = box.getBoundingClientRect();
      const inner = columns.length > 0 ? outer : view;
      if (!within(outer, view)) faults.push(`${label(box)} at ${where(outer)} is not inside the window`);
      if (box.scrollWidth > box.clientWidth || box.scrollHeight > box.clientHeight)
        faults.push(`${label(box)} scrolls: ${box.scrollWidth}×${box.scrollHeight} in ${box.clientWidth}×${box.clientHeight}`);
      for (const e of box.querySelectorAll('*')) {
        const r = e.getBoundingClientRect();
        if (r.width === 0 && r.height === 0) continue;
        if (!within(r, inner)) faults.push(`${label(e)} at ${where(r)} is not inside ${label(box)} at ${where(inner)}`);
      }
    }
    return faults;
  });
}

/** Collects what `strayElements` finds on each screen the test looks at, named by the screen. */
function layoutLog(page) {
  const faults = [];
  return { faults, look: async (screen) => faults.push(...(await strayElements(page)).map((f) => `${screen}: ${f}`)) };
}

/** The six code boxes and the card around them, as the window lays them out. */
function codeBoxes(page) {
  return page.evaluate(() => {
    const plain = (r) => ({ left: r.left, right: r.right, top: r.top, bottom: r.bottom });
    return {
      card: plain(document.querySelector('.onb-card').getBoundingClientRect()),
      boxes: [...document.querySelectorAll('.onb-code input')].map((e) => plain(e.getBoundingClientRect())),
    };
  });
}

for (const [width, height] of WINDOW_SIZES) {
  describe(`onboarding laid out in a ${width}×${height} window`, () => {
    const b = suiteBrowser({ size: { width, height } });
    const { page } = b;

    it('the six code boxes stand side by side on one row inside the card', async () => {
      await openRoute(page, '/welcome');
      await page.getByLabel('Email').fill('sam@example.com');
      await page.getByRole('button', { name: 'Send code' }).click();
      await waitForRoute(page, '/welcome/verify');
      // Typing moves the focus along the row; a row wider than the card scrolls it sideways.
      await page.getByLabel('Digit 1').pressSequentially('123');
      const { card, boxes } = await codeBoxes(page);
      assert.equal(boxes.length, 6);
      boxes.forEach((box, i) => {
        assert.ok(box.left >= card.left && box.right <= card.right && box.top >= card.top && box.bottom <= card.bottom, `box ${i + 1} ${JSON.stringify(box)} lies outside the card ${JSON.stringify(card)}`);
        assert.equal(box.top, boxes[0].top, `box ${i + 1} is not on the first box's row`);
        if (i > 0) assert.ok(box.left >= boxes[i - 1].right, `box ${i + 1} overlaps box ${i}`);
      });
    });

    it('every screen keeps each element inside its card and the window', async () => {
      const { faults, look } = layoutLog(page);
      await openRoute(page, '/kit');
      await page.evaluate(() => localStorage.clear());
      await openRoute(page, '/launch');
      await look('launch, checking');
      await page.getByRole('list', { name: 'Start-up checks' }).locator('.is-done').nth(2).waitFor();
      await look('launch, checked');
      await openRoute(page, '/welcome');
      await look('sign in');
      await page.getByLabel('Email').fill('sam@example');
      await page.getByRole('button', { name: 'Send code' }).click();
      await page.getByRole('alert').waitFor();
      await look('sign in, bad address');
      await page.getByLabel('Email').fill('sam@example.com');
      await page.getByRole('button', { name: 'Send code' }).click();
      await waitForRoute(page, '/welcome/verify');
      await look('code');
      await paste(page.getByLabel('Digit 1'), '000000');
      await page.getByRole('alert').getByText('That code didn’t match.', { exact: false }).waitFor();
      await look('code, wrong code');
      await paste(page.getByLabel('Digit 1'), '123456');
      await waitForRoute(page, '/welcome/connect');
      await page.getByRole('button', { name: 'Install plugins' }).waitFor();
      await look('connect, ready');
      await page.getByRole('button', { name: 'Install plugins' }).click();
      await page.getByRole('heading', { name: 'Claude Code is connected' }).waitFor({ timeout: 30000 });
      await look('connect, connected');
      await page.getByRole('button', { name: 'Continue' }).click();
      await page.getByText('4 of 5 selected').waitFor();
      await look('projects');
      await page.getByLabel('Filter projects').fill('zzz');
      await page.getByText('No folders match “zzz”.').waitFor();
      await look('projects, nothing matches');
      await page.getByLabel('Filter projects').fill('');
      await page.getByRole('button', { name: 'Guard 4 projects' }).click();
      await page.getByRole('heading', { name: 'You’re all set' }).waitFor();
      await look('all set');
      assert.deepEqual(faults, []);
      assert.deepEqual(b.errors, []);
    });

    it('so do the states that only the program gives', () =>
      withProgram(
        `() => ({
          startup_checks: () => { throw 'The setup file could not be read: ${'/home/sam/.config/vellomar-pro/setup.json '.repeat(4)}'; },
          install_plugin: () => { throw '${'claude plugin marketplace add failed: network unreachable · '.repeat(4)}'; },
        })`,
        async (page) => {
          const { faults, look } = layoutLog(page);
          await openRoute(page, '/launch');
          await page.getByRole('heading', { name: 'Vellomar Pro couldn’t start' }).waitFor();
          await look('launch, failed');
          await page.evaluate((c) => (window.__answers.startup_checks = eval(`(${c})`)), `{ ...${CHECKS}, claude: { found: false, path: null, version: null, error: null }, plugin: { installed: false, enabled: false, version: null, error: null } }`);
          await openRoute(page, '/welcome/connect');
          await page.getByRole('heading', { name: 'Install Claude Code first' }).waitFor();
          await look('connect, missing');
          await page.evaluate((c) => (window.__answers.startup_checks = { ...eval(`(${c})`), plugin: { installed: false, enabled: false, version: null, error: 'claude plugin list failed' } }), CHECKS);
          await page.getByRole('button', { name: 'Check again' }).click();
          await page.getByText('/plugin install vellomar@vellomar').waitFor();
          await page.getByRole('button', { name: 'Try again' }).click();
          await page.getByText('network unreachable', { exact: false }).first().waitFor();
          await look('connect, failed');
          await screenshot(page, `onboarding-connect-failed-${width}x${height}.png`);
          assert.deepEqual(faults, []);
        },
        { width, height },
      ));
  });
}
