import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { render } from 'preact';
import { AccountSettings } from '../src/screens/settings/AccountSettings';
import { claudeRow, diagnosticsText, pluginRow, timeSince } from '../src/screens/settings/settingsModel';
import { currentPath } from '../src/router';
import { onboarding, startOnboarding, updateOnboarding } from '../src/state/onboarding';
import { installFakeShell, mountRoot, settle, unmountRoot, until, type FakeShell } from './fake-shell';
import { serviceStatus } from './samples';

const MIN = 60000;

describe('time since', () => {
  it.each([
    [null, '—'],
    [0.4 * MIN, 'just now'],
    [0.6 * MIN, '1 min ago'],
    [59 * MIN, '59 min ago'],
    [59.6 * MIN, '1 h ago'], // rounds to 60 minutes
    [1439 * MIN, '23 h ago'],
    [1440 * MIN, '1 days ago'],
    [3 * 1440 * MIN + 5, '3 days ago'],
  ])('%s ms ago reads %s', (ago, text) => {
    const now = 1_800_000_000_000;
    expect(timeSince(ago === null ? null : now - ago, now)).toBe(text);
  });
});

describe('tool rows', () => {
  it.each([
    [{ found: true, path: '/usr/bin/claude', version: '2.1.3', error: null }, 'claude 2.1.3 · /usr/bin/claude', 'ok', 'Found'],
    [{ found: true, path: '/usr/bin/claude', version: null, error: 'claude --version failed' }, 'claude  · /usr/bin/claude', 'warn', 'Found'],
    [{ found: false, path: null, version: null, error: 'PATH is empty' }, 'PATH is empty', 'warn', 'Missing'],
    [{ found: false, path: null, version: null, error: null }, 'Not found on this computer', 'warn', 'Missing'],
  ])('claude %j', (claude, value, tone, pill) => {
    expect(claudeRow(claude)).toEqual({ value, tone, pill });
  });

  it.each([
    [{ installed: true, enabled: true, version: '0.1.0', error: null }, 'vellomar@vellomar 0.1.0', 'ok', 'Installed'],
    [{ installed: true, enabled: false, version: '0.1.0', error: null }, 'vellomar@vellomar 0.1.0 · turned off', 'warn', 'Off'],
    [{ installed: false, enabled: false, version: null, error: 'claude plugin list failed' }, 'claude plugin list failed', 'warn', 'Missing'],
    [{ installed: false, enabled: false, version: null, error: null }, 'Not installed', 'warn', 'Missing'],
    [null, 'Not installed', 'warn', 'Missing'],
  ])('plugin %j', (plugin, value, tone, pill) => {
    expect(pluginRow(plugin, 'vellomar@vellomar', 'Not installed')).toEqual({ value, tone, pill });
  });
});

const status = serviceStatus();

describe('diagnostics', () => {
  it('names versions and state, one per line', () => {
    const checks = {
      setup: { complete: true, method: 'email', account: null, guarded: ['/a', '/b'], openAtLogin: true, completedAt: null },
      claude: { found: true, path: '/usr/bin/claude', version: '2.1.3', error: null },
      plugin: { installed: true, enabled: true, version: null, error: null },
    };
    const text = diagnosticsText({ platform: 'linux', status: { ...status, pausedUntil: 99 }, checks, proPlugin: { installed: true, enabled: true, version: '0.1.0', error: null }, guarded: 2 });
    expect(text.split('\n')).toEqual([
      'Vellomar Pro 0.1.0',
      'Platform: linux',
      'Service: running on 127.0.0.1:47821, paused',
      'Playbooks: 2026.10.2',
      'Claude Code: 2.1.3',
      'Vellomar plugin: installed',
      'Vellomar Pro plugin: 0.1.0',
      'Guarded projects: 2',
    ]);
  });

  it('with the service stopped by an error and no answers', () => {
    const text = diagnosticsText({ platform: 'linux', status: { ...status, running: false, port: null, error: 'Address in use' }, checks: null, proPlugin: null, guarded: 0 });
    expect(text.split('\n').slice(2)).toEqual([
      'Service: not running (Address in use)',
      'Playbooks: 2026.10.2',
      'Claude Code: not found',
      'Vellomar plugin: not installed',
      'Vellomar Pro plugin: not installed',
      'Guarded projects: 0',
    ]);
    expect(diagnosticsText({ platform: 'linux', status: null, checks: null, proPlugin: null, guarded: 0 }).split('\n')[2]).toBe('Service: not running');
  });
});

describe('account section', () => {
  let fake: FakeShell;
  let root: HTMLElement;
  beforeEach(() => {
    fake = installFakeShell('linux');
    fake.answers.service_status = () => status;
    fake.answers.pro_plugin_status = () => null;
    root = mountRoot();
    onboarding.value = startOnboarding();
  });
  afterEach(() => {
    unmountRoot(root);
  });

  const button = (text: string) => [...root.querySelectorAll('button')].find((b) => b.textContent === text) as HTMLButtonElement;
  /** Clicks the button once it is there. */
  const press = async (text: string) => {
    await until(() => expect(button(text)).toBeDefined());
    button(text).click();
  };
  /** The confirmation's field, once it is open. */
  const field = (label: string) =>
    until(() => {
      const input = root.querySelector<HTMLInputElement>(`input[aria-label="${label}"]`);
      expect(input).not.toBeNull();
      return input!;
    });
  const type = async (input: HTMLInputElement, text: string) => {
    input.value = text;
    input.dispatchEvent(new Event('input', { bubbles: true }));
    await settle();
  };

  it('enables "Delete forever" only for the address, and sends the text as typed', async () => {
    fake.answers.account_get = () => ({ email: 'Sam@Example.com', name: 'Sam' });
    fake.answers.account_delete = () => null;
    fake.answers.reset_setup = () => null;
    render(<AccountSettings />, root);
    await press('Delete account…');
    const input = await field('Type Sam@Example.com to confirm');
    expect(input.getAttribute('autocomplete')).toBe('off');
    for (const wrong of ['sam@example.co', 'sam @example.com', '']) {
      await type(input, wrong);
      expect(button('Delete forever').disabled).toBe(true);
    }
    await type(input, '  SAM@example.com ');
    await until(() => expect(button('Delete forever').disabled).toBe(false));
    button('Delete forever').click();
    await until(() => {
      expect(fake.calls.find((c) => c.command === 'account_delete')?.args).toEqual({ confirmEmail: '  SAM@example.com ' });
      expect(currentPath.value).toBe('/welcome');
      expect(fake.calls.some((c) => c.command === 'reset_setup')).toBe(true);
    });
  });

  it('a refused deletion keeps the confirmation open with the message', async () => {
    updateOnboarding({ account: { email: 'sam@example.com' } });
    fake.answers.account_get = () => ({ email: 'sam@example.com' });
    fake.answers.account_delete = () => {
      throw { code: 'confirm_mismatch', message: 'Type your account’s email to confirm.', status: 400 };
    };
    currentPath.value = '/settings/account';
    render(<AccountSettings />, root);
    await press('Delete account…');
    await type(await field('Type sam@example.com to confirm'), 'sam@example.com');
    await until(() => expect(button('Delete forever').disabled).toBe(false));
    button('Delete forever').click();
    await until(() => expect(root.querySelector('[role="alert"]')?.textContent).toBe('Type your account’s email to confirm.'));
    expect(button('Delete forever').disabled).toBe(false);
    expect(currentPath.value).toBe('/settings/account');
  });

  it('no session sends the user to sign-in; a failure shows its message', async () => {
    fake.answers.account_get = () => null;
    render(<AccountSettings />, root);
    await until(() => expect(currentPath.value).toBe('/welcome'));
    render(null, root);
    currentPath.value = '/settings/account';
    fake.answers.account_get = () => {
      throw { code: 'network', message: 'Can’t reach the Vellomar server.', status: 0 };
    };
    render(<AccountSettings />, root);
    expect(root.textContent).toContain('Loading your account…');
    await until(() => expect(root.querySelector('[role="alert"]')?.textContent).toBe('Can’t reach the Vellomar server.'));
  });
});
