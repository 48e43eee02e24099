import { beforeEach, describe, expect, it } from 'vitest';
import { activityRecord, authVerify, installPlugin, signOut } from '../src/lib/commands';
import { errorText } from '../src/lib/errors';
import { isMac } from '../src/lib/mode';
import type { ProgressStep } from '../src/lib/types';
import { flush, installFakeShell, type FakeShell, usePreviewMode } from './fake-shell';

let fake: FakeShell;
beforeEach(() => {
  fake = installFakeShell();
});

const step = (state: ProgressStep['state']): ProgressStep => ({ index: 0, total: 2, label: 'Install', state, detail: null });

describe('install_plugin', () => {
  it('subscribes before the call, hands on each step and unsubscribes when the call ends', async () => {
    let finish!: (v: unknown) => void;
    fake.answers.install_plugin = () => {
      fake.emit('plugin-install', step('running'));
      return new Promise((resolve) => (finish = resolve));
    };
    const seen: ProgressStep[] = [];
    const done = installPlugin((s) => seen.push(s));
    await flush();
    fake.emit('plugin-install', step('done'));
    expect(fake.listening('plugin-install')).toBe(1);
    finish('0.1.0');
    expect(await done).toBe('0.1.0');
    expect(fake.log).toEqual(['listen plugin-install', 'invoke install_plugin', 'unlisten plugin-install']);
    expect(seen.map((s) => s.state)).toEqual(['running', 'done']);
    fake.emit('plugin-install', step('failed'));
    expect(seen).toHaveLength(2);
  });

  it('unsubscribes when the call fails too', async () => {
    fake.answers.install_plugin = () => {
      throw 'claude not found';
    };
    await expect(installPlugin(() => {})).rejects.toBe('claude not found');
    expect(fake.listening('plugin-install')).toBe(0);
    expect(fake.log.at(-1)).toBe('unlisten plugin-install');
  });
});

describe('activity records', () => {
  it('are sent with an empty detail by default and never fail the caller', async () => {
    fake.answers.activity_record = () => {
      throw 'unknown kind';
    };
    expect(() => activityRecord('project_guarded', '/p')).not.toThrow();
    await flush();
    expect(fake.calls[0]).toEqual({ command: 'activity_record', args: { kind: 'project_guarded', project: '/p', detail: '' } });
  });

  it.each([
    [true, 'sam@example.com · new account'],
    [false, 'sam@example.com'],
  ])('a sign-in (created %s) is recorded as %j', async (created, detail) => {
    fake.answers.auth_verify = () => ({ account: { email: 'sam@example.com' }, created });
    fake.answers.activity_record = () => null;
    await authVerify('Sam@Example.com', '123456');
    expect(fake.calls[1].args).toEqual({ kind: 'signed_in', project: null, detail });
  });

  it('a sign-out is recorded only when it succeeded', async () => {
    fake.answers.activity_record = () => null;
    fake.answers.sign_out = () => {
      throw { code: 'io', message: 'disk full', status: 0 };
    };
    await expect(signOut()).rejects.toMatchObject({ code: 'io' });
    fake.answers.sign_out = () => null;
    await signOut();
    expect(fake.calls.map((c) => c.command)).toEqual(['sign_out', 'sign_out', 'activity_record']);
    expect(fake.calls[2].args).toEqual({ kind: 'signed_out', project: null, detail: '' });
  });
});

describe('errors and mode', () => {
  it.each([
    [{ code: 'invalid_code', message: 'That code didn’t match.', status: 400 }, 'That code didn’t match.'],
    [{ message: 'no code member' }, '[object Object]'],
    ['Opening folders works in the desktop build', 'Opening folders works in the desktop build'],
    [new Error('boom'), 'boom'],
  ])('shows %j as %j', (error, text) => {
    expect(errorText(error)).toBe(text);
  });

  it('inside the program on Linux the macOS flag is false', () => {
    expect(isMac()).toBe(false);
    installFakeShell('macos');
    expect(isMac()).toBe(true);
    usePreviewMode();
    expect(isMac()).toBe(navigator.platform.includes('Mac'));
  });

  it('a wrong marker word is a preview', async () => {
    document.documentElement.dataset.runtime = 'someone-else';
    fake.answers.get_setup = () => 'from the program';
    const { getSetup } = await import('../src/lib/commands');
    expect(await getSetup()).not.toBe('from the program');
  });
});
