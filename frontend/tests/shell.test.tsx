import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { render } from 'preact';
import { App } from '../src/App';
import { ActionsMenu, placeMenu } from '../src/projects/ActionsMenu';
import { SetupSheet } from '../src/projects/SetupSheet';
import { currentPath, startRouter } from '../src/router';
import { cardState, ServiceCard } from '../src/shell/ServiceCard';
import { GuardedSheet, sheetList } from '../src/shell/GuardedSheet';
import { signOutAndRestart } from '../src/shell/AccountMenu';
import { onShortcutKey } from '../src/shell/shortcuts';
import { onboarding, startOnboarding, updateOnboarding } from '../src/state/onboarding';
import { closeSheets, sheets } from '../src/state/sheets';
import { toast } from '../src/state/toast';
import type { ProjectRef } from '../src/lib/types';
import { installFakeShell, mountRoot, unmountRoot, until, usePreviewMode, type FakeShell } from './fake-shell';
import { dashboardReply, serviceStatus } from './samples';

let fake: FakeShell;
let root: HTMLElement;
beforeEach(() => {
  fake = installFakeShell('linux');
  root = mountRoot();
  closeSheets();
});
afterEach(() => {
  unmountRoot(root);
  document.body.innerHTML = '';
});

// The page's time while a card is drawn: a pause's time left is read from it.
const NOW_MS = Date.UTC(2026, 11, 16, 9, 0, 0);
const running = serviceStatus({ hooksServed: 9, editsHeld: 3, toolCalls: 2, connected: [{ sessionId: 's', projectPath: '/p', lastSeen: 1 }] });
const on = { installed: true, enabled: true, version: '0.1.0', error: null };
const off = { ...on, enabled: false };

describe('service card', () => {
  it.each([
    ['checking', null, null],
    ['stopped', { ...running, running: false, port: null }, on],
    ['paused', { ...running, pausedUntil: NOW_MS / 1000 + 600 }, off], // pause goes first
    ['unplugged', running, off],
    ['running', running, null], // plugin unknown counts as fine
    ['running', running, on],
  ] as const)('%s', (state, status, proPlugin) => {
    expect(cardState({ status, proPlugin })).toBe(state);
  });

  it.each([
    [{ status: running, proPlugin: on }, 'Pro service running', '1 session connected · 3 edits held', 'Pause for an hour'],
    [{ status: null, proPlugin: null }, 'Checking the Pro service…', '0 sessions connected · 0 edits held', null],
    [{ status: { ...running, running: false, error: 'Address in use (os error 98)' }, proPlugin: null }, 'Pro service stopped', 'Address in use (os error 98)', null],
    [{ status: { ...running, running: false }, proPlugin: null }, 'Pro service stopped', 'Restart Vellomar Pro to start it', null],
    [{ status: { ...running, pausedUntil: NOW_MS / 1000 + 61 * 60 }, proPlugin: on }, 'Paused · 1 h 01 left', '1 session connected · 3 edits held', 'Resume agents'],
    [{ status: running, proPlugin: off }, 'Pro plugin not installed', 'Claude Code can’t reach Pro yet', null],
  ])('shows %j', async (service, title, line, button) => {
    const now = vi.spyOn(Date, 'now').mockReturnValue(NOW_MS);
    try {
      render(<ServiceCard service={service} />, root);
      expect(root.querySelector('.service-title-text')?.textContent).toBe(title);
      expect(root.querySelector('.service-line')?.textContent).toBe(line);
      expect(root.querySelector('button')?.textContent ?? null).toBe(button);
    } finally {
      now.mockRestore();
    }
  });

  it('pausing shows its toast, and a failure shows the error text', async () => {
    fake.answers.service_pause = () => null;
    fake.answers.service_status = () => running;
    fake.answers.pro_plugin_status = () => on;
    render(<ServiceCard service={{ status: running, proPlugin: on }} />, root);
    root.querySelector('button')!.click();
    await until(() => {
      expect(fake.calls[0]).toEqual({ command: 'service_pause', args: { minutes: 60 } });
      expect(toast.value?.text).toBe('Agents paused for an hour');
    });
    fake.answers.service_pause = () => {
      throw 'The Pro service isn’t running.';
    };
    root.querySelector('button')!.click();
    await until(() => expect(toast.value?.text).toBe('The Pro service isn’t running.'));
  });
});

describe('keyboard shortcuts (Linux: Control)', () => {
  const press = (key: string, mods: Partial<KeyboardEventInit> = {}) => {
    const e = new KeyboardEvent('keydown', { key, cancelable: true, ...mods });
    onShortcutKey(e);
    return e.defaultPrevented;
  };
  beforeEach(() => {
    location.hash = '#/';
    currentPath.value = '/';
  });

  it.each([
    ['k', '/search'],
    ['K', '/search'],
    [',', '/settings'],
    ['o', '/'],
  ])('Control+%s routes to %s', (key, path) => {
    currentPath.value = '/live';
    expect(press(key, { ctrlKey: true })).toBe(true);
    expect(currentPath.value).toBe(path);
  });

  it('Control+N opens the guarded-projects sheet, not a route', () => {
    expect(press('n', { ctrlKey: true })).toBe(true);
    expect(sheets.value.guarded).toBe(true);
    expect(currentPath.value).toBe('/');
  });

  it('Control+R refreshes the dashboard', async () => {
    fake.answers.dashboard = () => dashboardReply();
    expect(press('r', { ctrlKey: true })).toBe(true);
    expect(fake.calls.map((c) => c.command)).toEqual(['dashboard']);
  });

  it.each([
    ['with Shift', { ctrlKey: true, shiftKey: true }],
    ['with Alt', { ctrlKey: true, altKey: true }],
    ['with Meta on Linux', { metaKey: true }],
    ['without a modifier', {}],
  ])('does nothing %s', (_, mods) => {
    expect(press('n', mods)).toBe(false);
    expect(press('k', mods)).toBe(false);
    expect(sheets.value.guarded).toBe(false);
    expect(currentPath.value).toBe('/');
  });
});

// Each place that shows a shortcut, on Linux (the platform word WebKitGTK gives) and on a Mac.
describe('key hints', () => {
  afterEach(() => vi.restoreAllMocks());

  it.each([
    ['the overview’s search field', '/', '.search-link kbd', ['Ctrl+K'], ['⌘K']],
    ['the Projects screen’s "Add Project"', '/projects', '.btn-primary kbd', ['Ctrl+N'], ['⌘N']],
    ['the palette’s entries', '/search', '.pal-option kbd:not(.pal-enter)', ['Ctrl+O'], ['⌘O']],
    ['the menu-bar panel', '/menubar', '.panel-key', ['Ctrl+O', 'Ctrl+N', 'Ctrl+K', 'Ctrl+,', 'Ctrl+Q'], ['⌘O', '⌘N', '⌘K', '⌘,', '⌘Q']],
  ])('%s', async (_, route, selector, linux, mac) => {
    const hints = async (platform: string, shown: string[]) => {
      vi.spyOn(navigator, 'platform', 'get').mockReturnValue(platform);
      usePreviewMode();
      location.hash = `#${route}`;
      startRouter();
      render(<App />, root);
      await until(() => expect([...root.querySelectorAll(selector)].map((e) => e.textContent)).toEqual(shown));
      render(null, root);
    };
    await hints('Linux x86_64', linux);
    await hints('MacIntel', mac);
  });
});

/** The open actions menu, once it is there. */
const shownMenu = () =>
  until(() => {
    const menu = document.querySelector<HTMLElement>('[role="menu"]');
    expect(menu).not.toBeNull();
    return menu!;
  });

describe('project actions menu', () => {
  const project = (exists: boolean, vellomar: boolean): ProjectRef => ({ path: '/home/sam/app', display: '~/app', name: 'app', exists, vellomar });
  const open = async (p: ProjectRef) => {
    render(<ActionsMenu project={p} label="app actions">⋯</ActionsMenu>, root);
    root.querySelector('button')!.click();
    return shownMenu();
  };
  const items = (menu: HTMLElement) => [...menu.querySelectorAll('[role="menuitem"]')].map((e) => e.textContent);

  it.each([
    ['linux', true, true, ['Show in folder', 'Stop guarding…']],
    ['linux', true, false, ['Show in folder', 'Set up Vellomar…', 'Stop guarding…']],
    ['linux', false, false, ['Stop guarding…']],
    ['macos', true, true, ['Show in Finder', 'Open in Terminal', 'Stop guarding…']],
    ['macos', false, true, ['Stop guarding…']],
  ])('on %s, folder there %s, .vellomar %s: %j', async (platform, exists, vellomar, expected) => {
    installFakeShell(platform);
    const menu = await open(project(exists, vellomar));
    expect(menu.getAttribute('aria-label')).toBe('app');
    expect(menu.querySelector('.menu-path')?.textContent).toBe('~/app');
    expect(items(menu)).toEqual(expected);
  });

  it('closes before it acts, and a refused reveal shows its error as a toast', async () => {
    fake.answers.project_open = () => {
      throw 'That folder isn’t one of your guarded projects.';
    };
    const menu = await open(project(true, true));
    (menu.querySelector('[role="menuitem"]') as HTMLElement).click();
    await until(() => {
      expect(document.querySelector('[role="menu"]')).toBeNull();
      expect(fake.calls[0]).toEqual({ command: 'project_open', args: { path: '/home/sam/app', how: 'reveal' } });
      expect(toast.value?.text).toBe('That folder isn’t one of your guarded projects.');
    });
  });

  it('Escape closes it and gives the focus back to the trigger', async () => {
    await open(project(true, true));
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    await until(() => {
      expect(document.querySelector('[role="menu"]')).toBeNull();
      expect(document.activeElement).toBe(root.querySelector('button'));
    });
  });

  it.each([
    ['below the trigger', { left: 100, top: 100, bottom: 130 }, 120, { left: 100, top: 134 }],
    ['above it near the bottom edge', { left: 100, top: 800, bottom: 830 }, 120, { left: 100, top: 676 }],
    ['shifted left near the right edge', { left: 1400, top: 100, bottom: 130 }, 120, { left: 1212, top: 134 }],
    ['kept 8 px from the left edge', { left: 2, top: 100, bottom: 130 }, 120, { left: 8, top: 134 }],
    ['never above 8 px at the top', { left: 100, top: 50, bottom: 80 }, 880, { left: 100, top: 8 }],
  ])('is placed %s', (_, trigger, height, place) => {
    expect(placeMenu(trigger, height, { width: 1440, height: 900 })).toEqual(place);
  });
});

describe('guarded-projects sheet', () => {
  const saveButton = () => [...root.querySelectorAll('button')].find((b) => b.textContent?.startsWith('Save'))!;
  const found = [
    { path: '/home/sam/a', display: '~/a', name: 'a', git: true, vellomar: true, lastUsed: 5 },
    { path: '/home/sam/b', display: '~/b', name: 'b', git: true, vellomar: false, lastUsed: 4 },
  ];

  it('lists saved paths that discovery no longer returns first, as plain folders', () => {
    expect(sheetList(found, ['/home/sam/b', '/srv/old\\proj'])).toEqual([
      { path: '/srv/old\\proj', display: '/srv/old\\proj', name: 'proj', git: false, vellomar: false, lastUsed: null },
      ...found,
    ]);
  });

  it('saving with nothing selected saves an empty list, records the removals and says so', async () => {
    let saved: unknown = null;
    fake.answers.discover_projects = () => found;
    fake.answers.get_setup = () => ({ complete: true, method: 'email', account: null, guarded: ['/gone', '/home/sam/a'], openAtLogin: true, completedAt: null });
    fake.answers.save_setup = (args) => ((saved = args.state), null);
    fake.answers.activity_record = () => null;
    fake.answers.dashboard = () => dashboardReply();
    sheets.value = { ...sheets.value, guarded: true };
    render(<GuardedSheet />, root);
    expect(root.textContent).toContain('Reading Claude Code’s project list…');
    const boxes = await until(() => {
      const rows = [...root.querySelectorAll('.pick-row')];
      expect(rows.map((r) => r.querySelector('.pick-name')?.textContent)).toEqual(['goneNot Git', 'aVellomar', 'b']);
      const shown = [...root.querySelectorAll<HTMLInputElement>('input[type=checkbox]')];
      expect(shown.map((b) => b.checked)).toEqual([true, true, false]);
      return shown;
    });
    boxes[0].click();
    boxes[1].click();
    await until(() => expect(saveButton().textContent).toBe('Save · 0'));
    saveButton().click();
    await until(() => {
      expect((saved as { guarded: string[] } | null)?.guarded).toEqual([]);
      expect(fake.calls.filter((c) => c.command === 'activity_record').map((c) => c.args.project)).toEqual(['/gone', '/home/sam/a']);
      expect(toast.value?.text).toBe('Guarding 0 projects');
      expect(sheets.value.guarded).toBe(false);
    });
  });

  it('a ticked path goes to the end of the selection, and a failed save keeps the sheet open', async () => {
    let saved: string[] | null = null;
    fake.answers.discover_projects = () => found;
    fake.answers.get_setup = () => ({ complete: true, method: null, account: null, guarded: ['/home/sam/b'], openAtLogin: true, completedAt: null });
    fake.answers.save_setup = () => {
      throw 'Read-only file system (os error 30)';
    };
    sheets.value = { ...sheets.value, guarded: true };
    render(<GuardedSheet />, root);
    // The list and the saved selection are both in: b ticked, a not.
    const boxes = await until(() => {
      const shown = [...root.querySelectorAll<HTMLInputElement>('input[type=checkbox]')];
      expect(shown.map((b) => b.checked)).toEqual([false, true]);
      return shown;
    });
    boxes[0].click();
    await until(() => expect(saveButton().textContent).toBe('Save · 2'));
    saveButton().click();
    await until(() => expect(root.querySelector('[role="alert"]')?.textContent).toBe('Read-only file system (os error 30)'));
    expect(sheets.value.guarded).toBe(true);
    fake.answers.save_setup = (args) => ((saved = (args.state as { guarded: string[] }).guarded), null);
    fake.answers.activity_record = () => null;
    fake.answers.dashboard = () => dashboardReply();
    saveButton().click();
    await until(() => {
      expect(saved).toEqual(['/home/sam/b', '/home/sam/a']);
      expect(toast.value?.text).toBe('Guarding 2 projects');
    });
  });
});

describe('set-up sheet', () => {
  const project: ProjectRef = { path: '/home/sam/app', display: '~/app', name: 'app', exists: true, vellomar: false };

  it('plans, applies, and closes on Escape while applying', async () => {
    let finishApply!: (v: unknown) => void;
    fake.answers.vellomar_init = (args) =>
      args.apply ? new Promise((r) => (finishApply = r)) : { ok: true, command: 'vellomar init /home/sam/app', output: '' };
    fake.answers.dashboard = () => dashboardReply();
    sheets.value = { ...sheets.value, setup: project };
    render(<SetupSheet project={project} />, root);
    expect(root.textContent).toContain('Asking vellomar init for its plan… the first run may download the CLI.');
    await until(() => {
      expect(root.querySelector('.sheet-sub')?.textContent).toBe('This is the plan. Nothing has been written yet.');
      expect(root.querySelector('.cli-output')?.textContent).toBe('(no output)');
    });
    [...root.querySelectorAll('button')].find((b) => b.textContent === 'Apply plan')!.click();
    await until(() => expect([...root.querySelectorAll('button')].find((b) => b.textContent === 'Cancel')?.disabled).toBe(true));
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    expect(sheets.value.setup).toBeNull();
    render(null, root); // the shell drops the closed sheet
    finishApply({ ok: true, command: 'vellomar init --apply', output: 'done' });
    // Closed or not, a finished set-up refreshes the dashboard and says so.
    await until(() => {
      expect(fake.calls.at(-1)?.command).toBe('dashboard');
      expect(toast.value?.text).toBe('Vellomar is set up in app');
    });
  });

  it('a rejected plan shows its text and offers to try again', async () => {
    fake.answers.vellomar_init = () => {
      throw 'Neither vellomar nor npx was found.';
    };
    render(<SetupSheet project={project} />, root);
    await until(() => expect(root.querySelector('[role="alert"]')?.textContent).toBe('Neither vellomar nor npx was found.'));
    fake.answers.vellomar_init = () => ({ ok: false, command: 'vellomar init /home/sam/app', output: 'not a folder' });
    [...root.querySelectorAll('button')].find((b) => b.textContent === 'Try again')!.click();
    await until(() => {
      expect(fake.calls.map((c) => c.args.apply)).toEqual([false, false]);
      expect(root.querySelector('.cli-output')?.textContent).toBe('not a folder');
      expect([...root.querySelectorAll('button')].some((b) => b.textContent === 'Try again')).toBe(true);
    });
  });
});

describe('signing out from the account menu', () => {
  it.each([
    ['both succeed', () => null, () => null],
    ['sign_out fails', () => { throw { code: 'network', message: 'offline', status: 0 }; }, () => null],
    ['reset_setup fails', () => null, () => { throw 'Permission denied (os error 13)'; }],
  ])('ends at /welcome when %s', async (_, signOut, reset) => {
    fake.answers.sign_out = signOut;
    fake.answers.reset_setup = reset;
    fake.answers.activity_record = () => null;
    updateOnboarding({ account: { email: 'a@b.co', name: 'A B' }, email: 'a@b.co' });
    currentPath.value = '/';
    await signOutAndRestart();
    expect(currentPath.value).toBe('/welcome');
    expect(location.hash).toBe('#/welcome');
    expect(onboarding.value).toEqual(startOnboarding());
  });
});

describe('texts from outside', () => {
  it('are shown as text, never as markup', async () => {
    const name = '<img src=x onerror="window.__ran=1">';
    const display = '~/<b>bold</b>';
    fake.answers.project_open = () => {
      throw '<script>window.__ran=1</script> refused';
    };
    render(<ActionsMenu project={{ path: '/p', display, name, exists: true, vellomar: true }} label="x">⋯</ActionsMenu>, root);
    root.querySelector('button')!.click();
    const menu = await shownMenu();
    expect(menu.getAttribute('aria-label')).toBe(name);
    expect(menu.querySelector('.menu-path')?.textContent).toBe(display);
    expect(menu.querySelector('img, b, script')).toBeNull();
    (menu.querySelector('[role="menuitem"]') as HTMLElement).click();
    await until(() => expect(toast.value?.text).toBe('<script>window.__ran=1</script> refused'));
    expect((window as { __ran?: number }).__ran).toBeUndefined();
  });
});
