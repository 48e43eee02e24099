import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { render } from 'preact';
import type { SessionSummary } from '../src/lib/types';
import { filterSessions, groupSessions, lengthText, pickSession, sessionKey, sessionsCaption, transcriptSize } from '../src/screens/liveModel';
import { LiveSessions } from '../src/screens/LiveSessions';
import { frame, installFakeShell, type FakeShell } from './fake-shell';

const s = (projectName: string, sessionId: string, over: Partial<SessionSummary> = {}): SessionSummary => ({
  projectPath: `/p/${projectName}`,
  projectName,
  sessionId,
  title: null,
  branch: null,
  startedAt: null,
  lastActivity: 1000,
  live: false,
  bytes: 0,
  ...over,
});

describe('session texts', () => {
  it.each([
    [36 * 3600, 'spans 2 days'],
    [24 * 3600, 'spans 1 days'],
    [59 * 60, '59 min'],
    [61 * 60, '1 h 01'],
    [29, '0 min'],
    [-300, '0 min'],
  ])('a session of %i s reads %s', (secs, text) => expect(lengthText({ startedAt: 1000, lastActivity: 1000 + secs })).toBe(text));

  it('has no length without a start', () => expect(lengthText({ startedAt: null, lastActivity: 5 })).toBeNull());

  it.each([
    [999_999, '1000 KB'],
    [1_000_000, '1.0 MB'],
    [200, '1 KB'],
    [0, '1 KB'],
    [1_482_113, '1.5 MB'],
  ])('a transcript of %i bytes reads %s', (bytes, text) => expect(transcriptSize(bytes)).toBe(text));

  it.each([
    [null, 7, 'Reading Claude Code’s transcripts…'],
    [[s('a', '1', { live: true }), s('b', '2'), s('c', '3')], 1, '1 live · 3 in today'],
    [[], 7, '0 live · 0 in the last 7 days'],
    [[s('a', '1')], 30, '0 live · 1 in the last 30 days'],
  ] as const)('caption %#', (reply, range, text) => expect(sessionsCaption(reply ? [...reply] : null, range)).toBe(text));
});

describe('session list', () => {
  const list = [s('atlas', 'x', { title: 'Fix the form', live: true }), s('billing', 'x', { branch: 'feature/Retry' }), s('docs', 'y', { title: null, branch: null })];

  it('keeps equal ids of two projects apart', () => {
    expect(new Set(list.map(sessionKey)).size).toBe(3);
  });

  it.each([
    ['', ['atlas', 'billing', 'docs']],
    ['   ', ['atlas', 'billing', 'docs']],
    ['FORM', ['atlas']],
    ['retry', ['billing']],
    ['doc', ['docs']],
    ['nothing', []],
  ])('filter %j', (query, names) => expect(filterSessions(list, query).map((x) => x.projectName)).toEqual(names));

  it('groups running sessions first, each group in the reply order', () => {
    const g = groupSessions([s('a', '1'), s('b', '2', { live: true }), s('c', '3'), s('d', '4', { live: true })]);
    expect(g.live.map((x) => x.projectName)).toEqual(['b', 'd']);
    expect(g.recent.map((x) => x.projectName)).toEqual(['a', 'c']);
  });

  it('keeps the chosen session while listed, else falls back to the first', () => {
    expect(pickSession(list, sessionKey(list[1]))).toBe(list[1]);
    expect(pickSession(list.slice(0, 1), sessionKey(list[1]))).toBe(list[0]);
    expect(pickSession([], null)).toBeNull();
  });
});

describe('live sessions screen', () => {
  let fake: FakeShell;
  let root: HTMLElement;
  beforeEach(() => {
    fake = installFakeShell('linux');
    root = document.createElement('div');
    document.body.append(root);
  });
  afterEach(() => {
    render(null, root);
    root.remove();
  });

  it('drops a reply that arrives after the range was changed', async () => {
    const pending: ((list: SessionSummary[]) => void)[] = [];
    fake.answers.sessions_list = () => new Promise((resolve) => pending.push(resolve));
    fake.answers.dashboard = () => new Promise(() => {});
    render(<LiveSessions />, root);
    await frame();
    expect(fake.calls.filter((c) => c.command === 'sessions_list').map((c) => c.args)).toEqual([{ days: 7 }]);
    const today = [...root.querySelectorAll<HTMLButtonElement>('[aria-label="Time range"] button')].find((b) => b.textContent === 'Today')!;
    today.click();
    await frame();
    expect(fake.calls.filter((c) => c.command === 'sessions_list').map((c) => c.args)).toEqual([{ days: 7 }, { days: 1 }]);
    pending[1]([s('fresh', '1')]);
    await frame();
    pending[0]([s('old', '1'), s('old', '2')]);
    await frame();
    expect(root.querySelector('.caption')?.textContent).toBe('0 live · 1 in today');
    expect([...root.querySelectorAll('.row-sub')].map((e) => e.textContent)).toEqual(['fresh']);
  });
});
