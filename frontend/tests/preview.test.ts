import { beforeEach, describe, expect, it } from 'vitest';
import { authStart, getSetup, playbooksList, resetSetup, saveSetup, servicePause, serviceStatus } from '../src/lib/commands';
import { defaultSetup, readPreviewSetup, SETUP_KEY } from '../src/bridge/preview';
import { usePreviewMode } from './fake-shell';

beforeEach(() => {
  usePreviewMode();
  localStorage.clear();
});

describe('the preview keeps its setup in local storage', () => {
  it('under "vellomar-pro.setup", read back merged over the default', async () => {
    const saved = { ...defaultSetup(), complete: true, guarded: ['/Users/alex/code/atlas-web'] };
    await saveSetup(saved);
    expect(JSON.parse(localStorage.getItem(SETUP_KEY)!)).toEqual(saved);
    expect(await getSetup()).toEqual(saved);
    localStorage.setItem(SETUP_KEY, JSON.stringify({ guarded: ['/a'], extra: 1 }));
    expect(await getSetup()).toMatchObject({ ...defaultSetup(), guarded: ['/a'] });
  });

  it.each([
    ['nothing stored', null],
    ['not JSON', '{"complete":'],
    ['JSON null', 'null'],
    ['an array', '[true]'],
    ['a number', '7'],
  ])('gives the default for %s', (_, stored) => {
    if (stored !== null) localStorage.setItem(SETUP_KEY, stored);
    expect(readPreviewSetup()).toEqual(defaultSetup());
  });

  it('the default opens at login and has no guarded project', () => {
    expect(defaultSetup()).toEqual({ complete: false, method: null, account: null, guarded: [], openAtLogin: true, completedAt: null });
  });

  it('reset removes the stored state', async () => {
    await saveSetup({ ...defaultSetup(), complete: true });
    await resetSetup();
    expect(localStorage.getItem(SETUP_KEY)).toBeNull();
  });
});

describe('the preview service', () => {
  it('keeps the pause deadline in the page', async () => {
    expect((await serviceStatus()).pausedUntil).toBeNull();
    // An hour from the second the pause was asked in, whichever second that was.
    const before = Math.floor(Date.now() / 1000);
    await servicePause(60);
    const after = Math.floor(Date.now() / 1000);
    const paused = (await serviceStatus()).pausedUntil!;
    expect(paused).toBeGreaterThanOrEqual(before + 3600);
    expect(paused).toBeLessThanOrEqual(after + 3600);
    await servicePause(null);
    expect((await serviceStatus()).pausedUntil).toBeNull();
  });
});

describe('the sample account service', () => {
  // No blanks, exactly one "@" and a "." somewhere after it. Side by side, since each call waits as
  // the account service would.
  it.concurrent.for([
    ['kim@b.c', true],
    ['kim@b.c.', true],
    ['kim@.b.c', true],
    ['@b.c', true],
    ['kim@b', false],
    ['kim.b@c', false],
    ['kim@@b.c', false],
    ['kim@b@c.d', false],
    ['kim @b.c', false],
    ['kim@b.c\t', false],
    ['kim.b.c', false],
  ] as const)('auth_start with %j: taken %s', async ([email, taken], { expect }) => {
    const reply = authStart(email);
    if (taken) await expect(reply).resolves.toEqual({ ok: true, resendAfter: 30 });
    else await expect(reply).rejects.toEqual({ code: 'invalid_email', message: 'Enter a valid email address.', status: 400 });
  });
});

describe('the sample roles', () => {
  const seven = ['orchestrator', 'architect', 'builder', 'tester', 'reviewer', 'documenter', 'feature-cartographer'];
  it.each([
    ['service_status', async () => (await serviceStatus()).roles],
    ['playbooks_list', async () => (await playbooksList()).map((p) => p.role)],
  ])('%s lists the seven playbook roles in the table’s order', async (_, roles) => {
    expect(await roles()).toEqual(seven);
  });
});
