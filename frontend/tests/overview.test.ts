import { describe, expect, it } from 'vitest';
import type { DashboardProject, DashboardReply, PluginStatus, ServiceStatus } from '../src/lib/types';
import { attentionList, greeting, readiness, statusSentence, tiles, weekBars } from '../src/screens/overviewModel';
import { dashboardProject, dashboardReply as reply } from './samples';

const project = (name: string, over: Partial<DashboardProject> = {}) => dashboardProject(name, { path: `/p/${name}`, ...over });
const on: PluginStatus = { installed: true, enabled: true, version: '1.2.0', error: null };
const off: PluginStatus = { ...on, enabled: false };
const missing: PluginStatus = { installed: false, enabled: false, version: null, error: null };
const running = { running: true, error: null } as ServiceStatus;
const stopped = { running: false, error: null } as ServiceStatus;

describe('attention list', () => {
  it.each([
    ['nothing before the first dashboard reply', { data: null, plugin: missing, status: stopped, proPlugin: missing }, []],
    ['the stopped service first', { data: reply([]), plugin: on, status: stopped, proPlugin: on }, ['service']],
    ['unknown statuses list nothing', { data: reply([]), plugin: null, status: null, proPlugin: null }, []],
    ['both plugins off', { data: reply([]), plugin: off, status: running, proPlugin: missing }, ['pro-plugin', 'plugin']],
    ['Claude Code missing hides both plugin items', { data: reply([], { claudeFound: false }), plugin: missing, status: running, proPlugin: missing }, ['claude']],
    [
      'a project without .vellomar and a missing folder, in dashboard order',
      { data: reply([project('a', { vellomar: false }), project('b'), project('c', { exists: false, vellomar: false })]), plugin: on, status: running, proPlugin: on },
      ['/p/a', '/p/c'],
    ],
  ] as const)('%s', (_, input, keys) => {
    expect(attentionList(input).map((i) => i.key)).toEqual(keys);
  });

  it('words the plugin items by whether they are installed', () => {
    const items = attentionList({ data: reply([]), plugin: off, status: running, proPlugin: missing });
    expect(items.map((i) => [i.title, i.label])).toEqual([
      ['The Pro plugin isn’t installed', 'Install'],
      ['The Vellomar plugin is turned off', 'Fix'],
    ]);
  });

  it('gives a missing folder "Remove" and one without .vellomar "Set up Vellomar"', () => {
    const items = attentionList({ data: reply([project('a', { vellomar: false }), project('m', { exists: false })]), plugin: on, status: running, proPlugin: on });
    expect(items.map((i) => [i.detail, i.label])).toEqual([
      ['No .vellomar folder, so the edit guard has nothing to protect', 'Set up Vellomar'],
      ['Folder no longer exists', 'Remove'],
    ]);
  });
});

describe('status heading and sentence', () => {
  it('before the first data', () => {
    expect(readiness(null, [])).toBe('Reading this computer…');
    expect(statusSentence(null, [], null)).toBe('Looking at your guarded projects and Claude Code’s sessions.');
  });

  it('three projects, one without .vellomar, and the service stopped', () => {
    const data = reply([project('a'), project('b', { vellomar: false }), project('c')]);
    const items = attentionList({ data, plugin: on, status: stopped, proPlugin: on });
    expect(readiness(data, items)).toBe('2 of 3 projects are ready.');
    expect(statusSentence(data, items, on)).toBe('2 things need attention — the pro service isn’t running.');
  });

  it.each([
    [[project('a')], on, '1 of 1 project is ready.', 'Every guarded project has Vellomar set up, and the plugin (1.2.0) is on.'],
    [[project('a')], null, '1 of 1 project is ready.', 'Every guarded project has Vellomar set up.'],
    [[project('a', { exists: false })], on, '0 of 1 project is ready.', '1 thing needs attention — a: folder no longer exists.'],
  ] as const)('%#', (projects, plugin, heading, sentence) => {
    const data = reply([...projects]);
    const items = attentionList({ data, plugin, status: running, proPlugin: on });
    expect(readiness(data, items)).toBe(heading);
    expect(statusSentence(data, items, plugin)).toBe(sentence);
  });
});

describe('tiles', () => {
  it('before data the plugin tile reads "…" and "checking"', () => {
    expect(tiles(null, null)[3]).toMatchObject({ value: '…', note: 'checking', tone: 'warn' });
    expect(tiles(null, null)[1]).toMatchObject({ value: '0', note: 'none right now', tone: 'muted' });
  });

  it('counts projects, live sessions and the week', () => {
    const live = [{ projectName: 'a' }, { projectName: 'b' }, { projectName: 'a' }] as DashboardReply['live'];
    const data = reply([project('a', { sessionsThisWeek: 3 }), project('b', { vellomar: false, sessionsThisWeek: 0 }), project('c', { sessionsThisWeek: 2 })], { live });
    expect(tiles(data, { ...on, version: null }).map((t) => [t.value, t.note])).toEqual([
      ['3', '2 with .vellomar'],
      ['3', 'a · b'],
      ['5', 'in 2 projects'],
      ['on', 'on for every project'],
    ]);
    expect(tiles(data, off)[3]).toMatchObject({ value: '1.2.0', note: 'turned off', tone: 'warn' });
    expect(tiles(data, missing)[3]).toMatchObject({ value: 'missing', note: 'not installed' });
  });
});

describe('sessions per day', () => {
  const secs = (y: number, mo: number, d: number, h = 0, mi = 0) => new Date(y, mo - 1, d, h, mi).getTime() / 1000;
  const now = secs(2026, 3, 12, 15, 0);

  it('puts 23:59 yesterday in yesterday, 00:00 today in today, and drops older days', () => {
    const recent = [secs(2026, 3, 11, 23, 59), secs(2026, 3, 12, 0, 0), secs(2026, 3, 12, 9, 0), secs(2026, 3, 6, 0, 0), secs(2026, 3, 5, 23, 59)];
    const bars = weekBars(recent, now, (t) => String(new Date(t * 1000).getDate()));
    expect(bars.map((b) => [b.label, b.count])).toEqual([
      ['6', 1],
      ['7', 0],
      ['8', 0],
      ['9', 0],
      ['10', 0],
      ['11', 1],
      ['Today', 2],
    ]);
    expect(bars.map((b) => b.height)).toEqual([46, 4, 4, 4, 4, 46, 92]);
    expect(bars[6].today).toBe(true);
  });
});

it.each([
  [0, 'Good morning'],
  [11, 'Good morning'],
  [12, 'Good afternoon'],
  [17, 'Good afternoon'],
  [18, 'Good evening'],
])('hour %i greets with %s', (hour, text) => expect(greeting(hour)).toBe(text));
