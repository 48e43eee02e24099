import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { render } from 'preact';
import type { SessionDetail, SessionFeedItem, SessionSummary } from '../src/lib/types';
import { bubbleLabel, detailFigures, filterSessions, groupSessions, lengthText, pickSession, sessionKey, sessionsCaption, transcriptSize } from '../src/screens/liveModel';
import { LiveSessions } from '../src/screens/LiveSessions';
import { installFakeShell, mountRoot, settle, unmountRoot, until, type FakeShell } from './fake-shell';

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
    root = mountRoot();
  });
  afterEach(() => {
    unmountRoot(root);
  });

  it('drops a reply that arrives after the range was changed', async () => {
    const pending: ((list: SessionSummary[]) => void)[] = [];
    fake.answers.sessions_list = () => new Promise((resolve) => pending.push(resolve));
    fake.answers.dashboard = () => new Promise(() => {});
    const listCalls = () => fake.calls.filter((c) => c.command === 'sessions_list').map((c) => c.args);
    const shown = () => {
      expect(root.querySelector('.caption')?.textContent).toBe('0 live · 1 in today');
      expect([...root.querySelectorAll('.row-sub')].map((e) => e.textContent)).toEqual(['fresh']);
    };
    render(<LiveSessions />, root);
    await until(() => expect(listCalls()).toEqual([{ days: 7 }]));
    const today = [...root.querySelectorAll<HTMLButtonElement>('[aria-label="Time range"] button')].find((b) => b.textContent === 'Today')!;
    today.click();
    await until(() => expect(listCalls()).toEqual([{ days: 7 }, { days: 1 }]));
    pending[1]([s('fresh', '1')]);
    await until(shown);
    pending[0]([s('old', '1'), s('old', '2')]);
    await settle();
    shown();
  });
});

const item = (kind: SessionFeedItem['kind'], text: string, over: Partial<SessionFeedItem> = {}): SessionFeedItem => ({ kind, text, tool: null, time: null, sidechain: false, ...over });

const detailOf = (summary: SessionSummary, over: Partial<SessionDetail> = {}): SessionDetail => ({
  ...summary,
  prompts: 0,
  replies: 0,
  toolCalls: 0,
  tools: [],
  feed: [],
  truncated: false,
  ...over,
});

describe('session detail texts', () => {
  it.each([
    [null, '…'],
    [{ prompts: 3, replies: 0, toolCalls: 12 }, '3 · 0 · 12'],
  ])('figures %#', (d, text) => expect(detailFigures(d)).toBe(text));

  const at = new Date(2026, 11, 16, 9, 5).getTime() / 1000;
  it.each([
    [item('prompt', 'hi'), 'You'],
    [item('prompt', 'hi', { sidechain: true, time: at }), 'You · 09:05'],
    [item('reply', 'ok', { time: at }), 'Claude · 09:05'],
    [item('reply', 'ok', { sidechain: true }), 'Subagent'],
  ])('bubble label %#', (i, text) => expect(bubbleLabel(i)).toBe(text));
});

describe('live sessions panel', () => {
  let fake: FakeShell;
  let root: HTMLElement;
  let list: SessionSummary[];
  const panel = () => root.querySelector('aside')!;
  const figures = () => [...panel().querySelectorAll('dd')][2].textContent;
  const detailCalls = () => fake.calls.filter((c) => c.command === 'session_detail').map((c) => c.args);
  // The timers are the test's. A poll's reply, the render it causes and the effects after it take
  // as many turns as they take (effects may even wait on a timer of the case before, which the
  // test's timers do not run): a check waits with `until` for what it expects, which moves the
  // timers on a little at each try, and a check that something did not happen comes after `tick`,
  // by whose end every timer due has run and its callbacks with it.
  const tick = (ms: number) => vi.advanceTimersByTimeAsync(ms);

  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
    vi.setSystemTime(Math.ceil(Date.now() / 60000) * 60000);
    fake = installFakeShell('linux');
    fake.answers.dashboard = () => new Promise(() => {});
    list = [s('atlas', 'a1', { live: true, title: 'Fix the form' }), s('billing', 'b1')];
    fake.answers.sessions_list = () => list.map((x) => ({ ...x }));
    root = mountRoot();
  });
  afterEach(() => {
    unmountRoot(root);
    vi.useRealTimers();
  });

  it('reads a live session every 10 s and once more when it ends, then stops', async () => {
    let n = 0;
    fake.answers.session_detail = (args) => detailOf(list.find((x) => x.sessionId === args.sessionId)!, { prompts: ++n });
    render(<LiveSessions />, root);
    await until(() => expect(figures()).toBe('1 · 0 · 0'));
    expect(detailCalls()).toEqual([{ projectPath: '/p/atlas', sessionId: 'a1' }]);
    await tick(10000);
    await until(() => expect(figures()).toBe('2 · 0 · 0'));
    expect(detailCalls()).toHaveLength(2);
    list[0].live = false;
    await tick(10000);
    // The poll of that round still saw it live; the list's reply then says it ended, and the
    // detail is read once more.
    await until(() => expect(panel().querySelector('.panel-sub')?.textContent).toMatch(/^Ended /));
    expect(panel().querySelector('.panel-foot')?.textContent).toBe('Read from Claude Code’s transcript');
    await until(() => expect(detailCalls()).toHaveLength(4));
    const lists = fake.calls.filter((c) => c.command === 'sessions_list').length;
    await tick(20000);
    expect(fake.calls.filter((c) => c.command === 'sessions_list').length).toBeGreaterThan(lists);
    expect(detailCalls()).toHaveLength(4);
  });

  it('never polls a session that is not live, and stops when the screen is left', async () => {
    list = [s('billing', 'b1')];
    fake.answers.session_detail = (args) => detailOf(list.find((x) => x.sessionId === args.sessionId)!);
    render(<LiveSessions />, root);
    await until(() => expect(detailCalls()).toHaveLength(1));
    await tick(30000);
    expect(detailCalls()).toHaveLength(1);
    list = [s('atlas', 'a1', { live: true })];
    await tick(10000);
    await until(() => expect(detailCalls()).toHaveLength(2));
    render(null, root);
    await tick(30000);
    expect(detailCalls()).toHaveLength(2);
    expect(fake.calls.filter((c) => c.command === 'sessions_list')).toHaveLength(5);
  });

  it('drops the reply for a session that is no longer selected and stops its polling', async () => {
    const pending = new Map<string, (d: SessionDetail) => void>();
    fake.answers.session_detail = (args) => new Promise((resolve) => pending.set(String(args.sessionId), resolve));
    render(<LiveSessions />, root);
    await until(() => expect(panel().textContent).toContain('Reading the transcript…'));
    expect(figures()).toBe('…');
    (root.querySelectorAll<HTMLElement>('[role="option"]')[1]).click();
    await until(() => expect(detailCalls().map((a) => a.sessionId)).toEqual(['a1', 'b1']));
    pending.get('a1')!(detailOf(list[0], { prompts: 9 }));
    await tick(40);
    expect(figures()).toBe('…');
    pending.get('b1')!(detailOf(list[1], { prompts: 2 }));
    await until(() => expect(figures()).toBe('2 · 0 · 0'));
    await tick(20000);
    expect(detailCalls().map((a) => a.sessionId)).toEqual(['a1', 'b1']);
  });

  it('shows the tally, the long-session note and the feed', async () => {
    const tools = ['Edit', 'Bash', 'Read', 'Grep', 'Glob', 'Write', 'Task', 'WebFetch', 'TodoWrite'].map((name, i) => ({ name, count: 9 - i }));
    fake.answers.session_detail = () =>
      detailOf(list[0], {
        prompts: 1,
        replies: 2,
        toolCalls: 45,
        tools,
        truncated: true,
        feed: [
          item('prompt', 'Fix it\nplease'),
          item('tool', '', { tool: 'Read' }),
          item('tool', 'rg validate src', { tool: 'Grep', sidechain: true }),
          item('reply', 'Found it', { sidechain: true }),
          item('reply', 'Fixed.'),
        ],
      });
    render(<LiveSessions />, root);
    await until(() => expect(figures()).toBe('1 · 2 · 45'));
    const tags = [...panel().querySelectorAll('.tool-tag')];
    expect(tags.map((t) => t.getAttribute('title'))).toEqual(tools.slice(0, 8).map((t) => `${t.name}: ${t.count}`));
    expect(panel().textContent).toContain('A long session: this shows its most recent part.');
    expect([...panel().querySelectorAll('.bubble-label')].map((e) => e.textContent)).toEqual(['You', 'Subagent', 'Claude']);
    expect(panel().querySelector('.bubble.you .bubble-text')?.textContent).toBe('Fix it\nplease');
    const toolLines = [...panel().querySelectorAll('.feed-tool')];
    expect(toolLines.map((e) => e.querySelector('.feed-tool-text')?.textContent)).toEqual(['—', 'rg validate src']);
    expect(toolLines.map((e) => e.classList.contains('side'))).toEqual([false, true]);
    expect(toolLines[1].querySelector('.feed-tool-text')?.getAttribute('title')).toBe('rg validate src');
  });

  it('shows a failed read in the panel and keeps the summary facts', async () => {
    fake.answers.session_detail = () => {
      throw 'That session’s transcript is gone.';
    };
    render(<LiveSessions />, root);
    await until(() => expect(panel().querySelector('[role="alert"]')?.textContent).toBe('That session’s transcript is gone.'));
    expect(panel().textContent).not.toContain('Reading the transcript…');
    expect(figures()).toBe('…');
    expect(panel().querySelector('.panel-title')?.textContent).toBe('atlas');
  });

  it('says when the feed is empty', async () => {
    fake.answers.session_detail = () => detailOf(list[0]);
    render(<LiveSessions />, root);
    await until(() => expect(panel().textContent).toContain('No messages yet.'));
    expect(panel().querySelector('.tool-tags')).toBeNull();
    expect(panel().textContent).not.toContain('A long session');
  });
});
