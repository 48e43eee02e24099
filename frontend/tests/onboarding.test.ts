import { describe, expect, it } from 'vitest';
import { codeFailure, fillDigits, finishedSetup, LAUNCH_CHECKS, launchTarget, lastUse, preselected, validAddress } from '../src/screens/onboarding/onboardingModel';
import { startOnboarding } from '../src/state/onboarding';
import type { ProjectSummary, StartupChecks } from '../src/lib/types';

const checks = (more: { setup?: Partial<StartupChecks['setup']>; claude?: Partial<StartupChecks['claude']>; plugin?: Partial<StartupChecks['plugin']> } = {}): StartupChecks => ({
  setup: { complete: false, method: null, account: null, guarded: [], openAtLogin: true, completedAt: null, ...more.setup },
  claude: { found: true, path: '/usr/bin/claude', version: '2.1.3', error: null, ...more.claude },
  plugin: { installed: true, enabled: true, version: '0.1.0', error: null, ...more.plugin },
});
const texts = (c: StartupChecks) => LAUNCH_CHECKS.map((check) => check.run(c));

describe('launch checks', () => {
  it.each([
    [checks(), ['done', 'First launch on this computer'], ['done', 'claude 2.1.3 · /usr/bin/claude'], ['done', 'vellomar@vellomar 0.1.0']],
    [
      checks({ setup: { complete: true, account: 'sam@example.com' }, plugin: { enabled: false } }),
      ['done', 'Set up for sam@example.com'],
      ['done', 'claude 2.1.3 · /usr/bin/claude'],
      ['done', 'vellomar@vellomar 0.1.0 · turned off'],
    ],
    [checks({ setup: { complete: true }, plugin: { installed: false, enabled: false, version: null } }), ['done', 'Set up'], ['done', 'claude 2.1.3 · /usr/bin/claude'], ['warn', 'Not installed yet']],
    [
      checks({ claude: { error: 'timed out after 10 s' }, plugin: { error: 'claude plugin list failed' } }),
      ['done', 'First launch on this computer'],
      ['warn', 'Found at /usr/bin/claude, but it didn’t answer: timed out after 10 s'],
      ['warn', 'claude plugin list failed'],
    ],
    [checks({ claude: { found: false, path: null, version: null } }), ['done', 'First launch on this computer'], ['warn', 'Not found — setup shows how to install it'], ['warn', 'Needs Claude Code first']],
  ])('%#', (c, ...expected) => {
    expect(texts(c).map((r) => [r.mark, r.text])).toEqual(expected);
  });

  it.each([
    [false, 'signed-out', '/welcome'],
    [true, 'signed-out', '/welcome'],
    [true, 'account', '/'],
    [true, 'unknown', '/'], // the account service unreachable does not stop a set-up user
    [false, 'account', '/welcome/connect'],
  ] as const)('complete %s, %s goes to %s', (complete, signIn, target) => {
    expect(launchTarget(checks({ setup: { complete } }), signIn)).toBe(target);
  });
});

describe('address check', () => {
  it.each([
    ['sam@example.com', true],
    ['s@a.b', true],
    ['sam@example', false],
    ['sam@.com', false],
    ['sam@example.', false],
    ['@example.com', false],
    ['sam@@example.com', false],
    ['sam lee@example.com', false],
    ['', false],
  ])('%j is %s', (email, ok) => {
    expect(validAddress(email)).toBe(ok);
  });
});

describe('code boxes', () => {
  const empty = ['', '', '', '', '', ''];
  it.each([
    ['12-34 56 pasted into the first box fills all six', empty, 0, '12-34 56', ['1', '2', '3', '4', '5', '6'], 5],
    ['three digits into the fifth box fill the fifth and sixth', empty, 4, '789', ['', '', '', '', '7', '8'], 5],
    ['one digit moves the focus on', empty, 2, '4', ['', '', '4', '', '', ''], 3],
    ['no digit changes nothing', ['1', '', '', '', '', ''], 1, 'a-', ['1', '', '', '', '', ''], 1],
  ])('%s', (_, boxes, at, entry, after, focus) => {
    const r = fillDigits(boxes, at, entry);
    expect(r.boxes).toEqual(after);
    expect(r.focus).toBe(focus);
  });

  it.each([
    [{ code: 'invalid_code', message: 'x', status: 400, attemptsLeft: 4 }, 'That code didn’t match. 4 tries left.', false],
    [{ code: 'invalid_code', message: 'x', status: 400, attemptsLeft: 1 }, 'That code didn’t match. 1 try left.', false],
    [{ code: 'invalid_code', message: 'x', status: 400 }, 'That code didn’t match.', false],
    [{ code: 'code_expired', message: 'x', status: 400 }, 'That code has expired. Send a new one.', true],
    [{ code: 'too_many_attempts', message: 'x', status: 429 }, 'Too many wrong codes. Send a new one.', true],
    [{ code: 'network', message: 'Can’t reach the Vellomar server.', status: 0 }, 'Can’t reach the Vellomar server.', false],
  ])('%j', (error, text, lock) => {
    expect(codeFailure(error, error.message)).toEqual({ text, lock });
  });
});

const DAY = 86400;
const NOW = 1_800_000_000;
const folder = (name: string, git: boolean, daysAgo: number | null): ProjectSummary => ({
  path: `/home/sam/${name}`,
  display: `~/${name}`,
  name,
  git,
  vellomar: false,
  lastUsed: daysAgo === null ? null : NOW - daysAgo * DAY,
});

describe('picking projects', () => {
  it('preselects Git folders used within 30 days, in order', () => {
    const found = [folder('old', true, 31), folder('recent', true, 29), folder('notes', false, 1), folder('never', true, null), folder('today', true, 0)];
    expect(preselected(found, NOW)).toEqual(['/home/sam/recent', '/home/sam/today']);
  });

  it.each([
    [null, 'no Claude Code session yet'],
    [0, 'used today'],
    [1, 'used yesterday'],
    [59, 'used 59 days ago'],
    [60, 'used 2 months ago'],
    [400, 'used 13 months ago'],
  ])('last use %s days ago', (days, text) => {
    expect(lastUse(days === null ? null : NOW - days * DAY - 5, NOW)).toBe(text);
  });
});

describe('finishing', () => {
  it('saves the account address, else the typed one, with the time in UTC', () => {
    const state = { ...startOnboarding(), email: 'typed@example.com', guarded: ['/a'], openAtLogin: false };
    const at = new Date(Date.UTC(2026, 11, 16, 1, 2, 3, 45));
    expect(finishedSetup(state, at)).toEqual({ complete: true, method: 'email', account: 'typed@example.com', guarded: ['/a'], openAtLogin: false, completedAt: '2026-12-16T01:02:03.045Z' });
    expect(finishedSetup({ ...state, account: { email: 'sam@example.com' } }, at).account).toBe('sam@example.com');
  });
});
