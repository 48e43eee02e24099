import { describe, expect, it } from 'vitest';
import { buildEntries, entryScore, highlight, matchScore, optionId, results, type Entry } from '../src/screens/search/paletteModel';
import type { DashboardReply } from '../src/lib/types';
import { dashboardProject as project, dashboardReply } from './samples';

const reply = (projects: DashboardReply['projects'], live: DashboardReply['live'] = []) => dashboardReply(projects, { live });
const NOW = 1_800_000_000;
const build = (data: DashboardReply, mac = false) => buildEntries(data, { mac, key: (k) => `⌘${k}`, now: NOW });
const titled = (entries: Entry[], title: string) => entries.find((e) => e.title === title)!;

describe('match score', () => {
  it.each([
    ['Overview', 'ov', 3],
    ['dev-ov', 'ov', 3],
    ['Overview', 'ver', 2],
    ['verify', 'ver', 3],
    ['Live Sessions', 'lvs', 1],
    ['Settings › General', 'gen', 3],
    ['a/b·c', 'c', 3],
    ['Memory', 'xyz', 0],
    ['Memory', '  MEM ', 3],
    ['banana', 'an', 2], // only the first occurrence decides
  ])('%j for %j is %i', (text, query, score) => {
    expect(matchScore(text, query)).toBe(score);
  });

  it('an entry scores its title twice, its sub line and keywords once', () => {
    const entries = build(reply([project('dev-ov'), project('verify')]));
    expect(entryScore(titled(entries, 'Overview'), 'ov')).toBe(6);
    expect(entryScore(titled(entries, 'dev-ov'), 'ov')).toBe(6);
    expect(entryScore(titled(entries, 'Live Sessions'), 'lvs')).toBe(2);
    expect(entryScore(titled(entries, 'Sign out…'), 'logout')).toBe(3);
  });
});

describe('results', () => {
  it('an empty query shows actions, live, projects and screens in built order', () => {
    const shown = results(build(reply([project('a')])), '  ');
    expect([...new Set(shown.map((e) => e.group))]).toEqual(['Actions', 'Projects', 'Go to']);
  });

  it('groups keep their order whatever the scores; within a group the score decides', () => {
    const shown = results(build(reply([project('verify')])), 'ver');
    const groups = shown.map((e) => e.group);
    expect(groups.indexOf('Projects')).toBeLessThan(groups.indexOf('Go to'));
    expect(shown.find((e) => e.group === 'Go to')?.title).toBe('Overview');
  });

  it('builds the project entries the dashboard gives', () => {
    const entries = build(
      reply(
        [project('app', { live: true }), project('bare', { vellomar: false, lastActivity: NOW - 7200 }), project('gone', { exists: false, vellomar: false })],
        [{ projectPath: '/home/sam/app', projectName: 'app', sessionId: 's1', title: null, branch: 'main', startedAt: NOW - 65 * 60, lastActivity: NOW, lastTool: null, feed: [] }],
      ),
    );
    expect(titled(entries, 'Add or remove projects…').sub).toBe('3 guarded');
    expect(entries.filter((e) => e.group === 'Actions').map((e) => e.title)).toEqual(['Refresh', 'Add or remove projects…', 'Set up Vellomar in bare']);
    expect(titled(entries, 'Untitled session').sub).toBe('app · main · 1 h 05');
    expect(entries.filter((e) => e.group === 'Projects').map((e) => e.sub)).toEqual(['~/app · live now', '~/bare · last session 2 h ago', '~/gone · folder missing']);
    expect(entries.filter((e) => e.group === 'Project actions').map((e) => e.title)).toEqual([
      'Open app',
      'Show app in its folder',
      'Stop guarding app',
      'Open bare',
      'Show bare in its folder',
      'Set up Vellomar in bare',
      'Stop guarding bare',
      'Open gone',
      'Stop guarding gone',
    ]);
    const mac = build(reply([project('app')]), true);
    expect(mac.filter((e) => e.group === 'Project actions').map((e) => e.title)).toEqual(['Open app', 'Show app in Finder', 'Open app in Terminal', 'Stop guarding app']);
    expect(build(reply([])).find((e) => e.id === 'act-guard')?.title).toBe('Pick the projects to guard…');
  });

  it('highlights every occurrence and names options safely', () => {
    expect(highlight('Open open', 'OP')).toEqual([
      { text: 'Op', match: true },
      { text: 'en ', match: false },
      { text: 'op', match: true },
      { text: 'en', match: false },
    ]);
    expect(optionId('proj-/home/sam/my app')).toBe('pal-proj--home-sam-my-app');
  });
});
