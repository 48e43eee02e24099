import { describe, expect, it } from 'vitest';
import type { ActivityItem, PlaybookInfo, ServiceStatus } from '../src/lib/types';
import { eventTitle, exportText, filterEvents, groupByDay, pickEvent, tallies } from '../src/screens/activityModel';
import { dayLabel, duration } from '../src/screens/format';
import { fetchesText, lastFetchText, playbooksCaption, roleLook, shownRole } from '../src/screens/playbooksModel';

const ev = (kind: string, over: Partial<ActivityItem> = {}): ActivityItem => ({
  id: `${kind}:${over.time ?? 0}:${over.projectPath ?? ''}`,
  time: 0,
  category: 'vellomar',
  kind,
  projectPath: null,
  projectName: null,
  detail: '',
  sessionId: null,
  title: null,
  startedAt: null,
  endedAt: null,
  live: false,
  ...over,
});

describe('event titles', () => {
  it.each([
    [ev('session_started', { projectName: 'web', live: true }), 'Session running in web'],
    [ev('session_started', { projectName: 'web' }), 'Session started in web'],
    [ev('session_ended', { projectName: 'web' }), 'Session ended in web'],
    [ev('edit_held'), 'Edit held in a project'],
    [ev('playbook_fetched', { projectName: 'web' }), 'A playbook fetched in web'],
    [ev('playbook_fetched', { projectName: 'web', detail: 'builder' }), 'builder playbook fetched in web'],
    [ev('plugin_installed', { detail: 'vellomar-pro 0.1.0' }), 'Pro plugin installed'],
    [ev('plugin_installed', { detail: 'vellomar 2.0' }), 'Vellomar plugin installed'],
    [ev('plugin_updated', { detail: 'vellomar-pro' }), 'Pro plugin updated'],
    [ev('vellomar_check', { projectName: 'web' }), 'Drift check in web'],
    [ev('project_unguarded', { projectName: 'web' }), 'Stopped guarding web'],
    [ev('agents_paused'), 'Agents paused'],
    [ev('something_new_here'), 'something new here'],
  ])('%#: %s', (e, title) => expect(eventTitle(e)).toBe(title));
});

describe('activity filters and groups', () => {
  const list = [
    ev('edit_held', { projectName: 'web', time: 5 }),
    ev('signed_in', { category: 'account', detail: 'sam@example.com', time: 4 }),
    ev('session_started', { category: 'sessions', projectName: 'api', projectPath: '/api', title: 'Fix login', time: 3 }),
    ev('session_ended', { category: 'sessions', projectName: 'api', projectPath: '/api', title: 'Fix login', time: 2 }),
    ev('session_started', { category: 'sessions', projectName: 'web', projectPath: '/web', time: 1 }),
  ];

  it.each([
    ['all', '', 5],
    ['account', '', 1],
    ['sessions', '', 3],
    ['all', ' HELD ', 1], // found by its displayed title only
    ['all', 'login', 2],
    ['all', 'sam@', 1],
    ['vellomar', 'login', 0],
  ] as const)('tab %s with %j passes %i', (tab, query, n) => expect(filterEvents(list, tab, query)).toHaveLength(n));

  it('tallies the whole reply', () => expect(tallies(list)).toEqual({ sessions: 2, projects: 2, actions: 1 }));

  it('keeps the chosen event while it passes, else the first', () => {
    expect(pickEvent(list, list[2].id)).toBe(list[2]);
    expect(pickEvent(list.slice(0, 2), list[2].id)).toBe(list[0]);
    expect(pickEvent([], 'x')).toBeNull();
  });

  it('heads each run of one day once; 00:30 today stands under Today', () => {
    const at = (d: number, h: number, m = 0) => new Date(2026, 2, d, h, m).getTime() / 1000;
    const now = at(12, 15);
    const events = [ev('a', { time: at(12, 14) }), ev('b', { time: at(12, 0, 30) }), ev('c', { time: at(11, 23, 59) }), ev('d', { time: at(11, 1) })];
    expect(groupByDay(events, now).map((g) => [g.label, g.events.length])).toEqual([
      ['Today', 2],
      ['Yesterday', 2],
    ]);
    expect(dayLabel(at(9, 12), now)).toBe(new Date(2026, 2, 9, 12).toLocaleDateString(undefined, { weekday: 'long', day: 'numeric', month: 'short' }));
  });

  it('exports with two-space indentation', () => expect(exportText([list[1]])).toBe(JSON.stringify([list[1]], null, 2)));
});

it.each([
  [0, 0, '0 min'],
  [0, 59 * 60 + 29, '59 min'],
  [0, 61 * 60, '1 h 01'],
  [100, 0, '0 min'],
])('from %i to %i lasts %s', (start, end, text) => expect(duration(start, end)).toBe(text));

describe('playbooks', () => {
  const status = { running: true, pausedUntil: null } as ServiceStatus;
  it.each([
    [null, 'Checking the Pro service…'],
    [{ ...status, running: false }, 'Pro service stopped: agents run without playbooks'],
    [{ ...status, pausedUntil: 1000 + 61 * 60 }, 'Paused for 1 h 01: agents run without playbooks'],
    [status, 'Served to agents by the Pro service'],
  ])('caption %#', (s, text) => expect(playbooksCaption(s, 1000 * 1000)).toBe(text));

  const p = (role: string, fetches = 0, lastFetch: number | null = null): PlaybookInfo => ({ role, description: '', words: 1, fetches, lastFetch });

  it('counts fetches and says when', () => {
    expect([fetchesText(1), lastFetchText(p('a', 1, 990), 1000)]).toEqual(['1 fetch', 'last just now']);
    expect([fetchesText(0), lastFetchText(p('a'))]).toEqual(['0 fetches', 'not fetched yet']);
  });

  it('shows the chosen role, else the first', () => {
    expect(shownRole([p('architect'), p('builder')], 'builder')?.role).toBe('builder');
    expect(shownRole([p('architect'), p('tester')], 'builder')?.role).toBe('architect');
    expect(shownRole([], 'builder')).toBeNull();
  });

  it('gives an unknown role the documenter look', () => {
    expect(roleLook('builder')).toEqual({ colour: '#2E8B6B', glyph: 'pen' });
    expect(roleLook('someone')).toEqual({ colour: '#55596B', glyph: 'document' });
  });
});
