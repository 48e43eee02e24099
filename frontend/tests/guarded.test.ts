import { h, render } from 'preact';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { Overview } from '../src/screens/Overview';
import { saveGuardedList } from '../src/state/guarded';
import { toast } from '../src/state/toast';
import type { SetupState } from '../src/lib/types';
import { installFakeShell, mountRoot, unmountRoot, until, type FakeShell } from './fake-shell';
import { dashboardProject, dashboardReply } from './samples';

let fake: FakeShell;
let saved: SetupState;

beforeEach(() => {
  fake = installFakeShell();
  saved = { complete: true, method: 'email', account: 'a@b.co', guarded: ['/b', '/c'], openAtLogin: true, completedAt: '2026-01-01T00:00:00Z' };
  fake.answers.get_setup = () => structuredClone(saved);
  fake.answers.save_setup = (args) => {
    saved = structuredClone(args.state as SetupState);
    return null;
  };
  fake.answers.activity_record = () => null;
  fake.answers.dashboard = () => dashboardReply();
});

// The program answers slowly, so that two saves started together overlap.
const slow = (fn: (a: Record<string, unknown>) => unknown) => (args: Record<string, unknown>) =>
  new Promise((resolve) => setTimeout(() => resolve(fn(args)), 5));

const records = () => fake.calls.filter((c) => c.command === 'activity_record').map((c) => [c.args.kind, c.args.project]);

describe('saving the guarded list', () => {
  it('keeps every other field, records additions before removals, then re-reads the dashboard', async () => {
    await saveGuardedList(() => ['/c', '/a']);
    expect(saved).toMatchObject({ complete: true, method: 'email', account: 'a@b.co', guarded: ['/c', '/a'], openAtLogin: true });
    expect(records()).toEqual([
      ['project_guarded', '/a'],
      ['project_unguarded', '/b'],
    ]);
    expect(fake.calls.at(-1)).toEqual({ command: 'dashboard', args: { includePlugin: true } });
  });

  it('removing a path that is no longer saved saves the list unchanged and records nothing', async () => {
    await saveGuardedList((list) => list.filter((p) => p !== '/gone'));
    expect(saved.guarded).toEqual(['/b', '/c']);
    expect(records()).toEqual([]);
  });

  it.each(['get_setup', 'save_setup'])('a failure of %s reaches the caller before anything is recorded', async (command) => {
    fake.answers[command] = () => {
      throw `${command} failed`;
    };
    await expect(saveGuardedList(() => [])).rejects.toBe(`${command} failed`);
    expect(records()).toEqual([]);
  });

  it('two quick changes never save an older list over a newer one', async () => {
    // The second save must read the setup the first one wrote.
    fake.answers.get_setup = slow(() => structuredClone(saved));
    fake.answers.save_setup = slow((args) => {
      saved = structuredClone(args.state as SetupState);
      return null;
    });
    const first = saveGuardedList((list) => list.filter((p) => p !== '/b'));
    const second = saveGuardedList((list) => list.filter((p) => p !== '/c'));
    await Promise.all([first, second]);
    expect(saved.guarded).toEqual([]);
    const order = fake.calls.map((c) => c.command).filter((c) => c === 'get_setup' || c === 'save_setup');
    expect(order).toEqual(['get_setup', 'save_setup', 'get_setup', 'save_setup']);
  });

  it('a failed save does not stop the next one', async () => {
    const write = fake.answers.save_setup;
    let failures = 1;
    fake.answers.save_setup = (args) => {
      if (failures-- > 0) throw 'disk full';
      return write(args);
    };
    const first = saveGuardedList(() => ['/x']);
    const second = saveGuardedList((list) => [...list, '/y']);
    await expect(first).rejects.toBe('disk full');
    await second;
    expect(saved.guarded).toEqual(['/b', '/c', '/y']);
  });
});

describe('the overview’s "Remove" of a missing folder', () => {
  let root: HTMLElement;
  beforeEach(() => {
    root = mountRoot();
  });
  afterEach(() => {
    unmountRoot(root);
  });

  it('takes its turn with a sheet’s save started at once, so both changes are kept', async () => {
    saved.guarded = ['/b', '/c', '/gone'];
    const gone = dashboardProject('gone', { path: '/gone', display: '/gone', git: false, vellomar: false, exists: false });
    fake.answers.dashboard = () => dashboardReply([gone]);
    fake.answers.get_setup = slow(() => structuredClone(saved));
    fake.answers.save_setup = slow((args) => {
      saved = structuredClone(args.state as SetupState);
      return null;
    });
    render(h(Overview, null), root);
    const remove = await until(() => {
      const shown = [...root.querySelectorAll<HTMLButtonElement>('.card button')].find((b) => b.textContent === 'Remove');
      expect(shown).toBeDefined();
      return shown;
    });
    fake.calls.length = 0;

    remove!.click();
    const stop = saveGuardedList((list) => list.filter((p) => p !== '/b')); // as "Stop guarding" saves
    await stop;

    await until(() => {
      expect(saved.guarded).toEqual(['/c']);
      const order = fake.calls.map((c) => c.command).filter((c) => c === 'get_setup' || c === 'save_setup');
      expect(order).toEqual(['get_setup', 'save_setup', 'get_setup', 'save_setup']);
      expect(records()).toEqual([['project_unguarded', '/b']]);
      expect(toast.value?.text).toBe('gone is no longer guarded');
    });
  });
});
