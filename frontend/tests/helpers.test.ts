import { describe, expect, it } from 'vitest';
import { h, render } from 'preact';
import { Avatar } from '../src/components/bits';
import { counted, elapsed, identity, pauseTimeLeft, projectColour, relativeAge } from '../src/lib/helpers';
import { mountRoot, unmountRoot } from './fake-shell';

describe('project colour', () => {
  // h = (h × 31 + unit) mod 2^32, colour h mod 8.
  it.each([
    ['', '#7A5CFA'], // h 0
    ['a', '#1FA58F'], // 97 mod 8 = 1
    ['b', '#E0962A'], // 98 → 2
    ['ab', '#1FA58F'], // 97 × 31 + 98 = 3105 → 1
    ['Zz', '#7A5CFA'], // 90 × 31 + 122 = 2912 → 0
    ['g', '#55596B'], // 103 → 7
  ])('%j', (name, colour) => {
    expect(projectColour(name)).toBe(colour);
  });

  it('wraps at 2^32 like the unsigned arithmetic it names', () => {
    const name = 'a-very-long-project-name-that-overflows-32-bits';
    let h = 0n;
    for (const ch of name) h = (h * 31n + BigInt(ch.charCodeAt(0))) % 2n ** 32n;
    const colours = ['#7A5CFA', '#1FA58F', '#E0962A', '#D9558F', '#2F7BF6', '#2E8B6B', '#C2603A', '#55596B'];
    expect(projectColour(name)).toBe(colours[Number(h % 8n)]);
  });

  // A character outside the basic plane counts once, by its high surrogate.
  it.each([
    ['🚀rocket', '#1FA58F'], // 🚀 is D83D DE80: only D83D counts
    ['𝒜lpha', '#E0962A'], // 𝒜 is D835 DC9C
    ['😀', '#2E8B6B'], // 55357 (D83D) mod 8 = 5
    ['atlas-web', '#E0962A'], // names of the basic plane as before
    ['café', '#1FA58F'],
  ])('%j counts each character once', (name, colour) => {
    expect(projectColour(name)).toBe(colour);
  });
});

describe('a project avatar', () => {
  // The letter is the whole first character upper-cased: "𐐨" (D801 DC28) upper-cases to "𐐀" only as a pair.
  it.each([
    ['🚀rocket', '#1FA58F', '🚀'],
    ['𝒜lpha', '#E0962A', '𝒜'],
    ['𐐨ee', '#1FA58F', '𐐀'],
    ['élan', '#7A5CFA', 'É'],
    ['atlas-web', '#E0962A', 'A'],
  ])('%j shows %s with %j', (name, colour, letter) => {
    const root = mountRoot();
    render(h(Avatar, { name }), root);
    const avatar = root.querySelector<HTMLElement>('.avatar')!;
    expect(avatar.textContent).toBe(letter);
    expect(avatar.style.backgroundColor).toBe(colour);
    unmountRoot(root);
  });
});

describe('relative age', () => {
  const now = 1_000_000;
  it.each([
    [null, 'never'],
    [now, 'just now'],
    [now + 500, 'just now'], // in the future counts as 0 s
    [now - 59, 'just now'],
    [now - 60, '1 min ago'],
    [now - 3599, '59 min ago'],
    [now - 3600, '1 h ago'],
    [now - 86399, '23 h ago'],
    [now - 86400, 'yesterday'],
    [now - 2 * 86400 + 1, 'yesterday'],
    [now - 2 * 86400, '2 days ago'],
    [now - 30 * 86400, '30 days ago'],
  ])('%s → %s', (t, text) => {
    expect(relativeAge(t, now)).toBe(text);
  });
});

describe('elapsed time', () => {
  const now = 1_000_000;
  it.each([
    [null, null],
    [now - 59, '0 min'],
    [now - 59 * 60, '59 min'],
    [now - 60 * 60, '1 h 00'],
    [now - 65 * 60, '1 h 05'],
    [now - (10 * 60 + 42) * 60 - 30, '10 h 42'],
  ])('%s → %s', (t, text) => {
    expect(elapsed(t, now)).toBe(text);
  });
});

describe('counted words', () => {
  it.each([
    [0, 'session', undefined, '0 sessions'],
    [1, 'session', undefined, '1 session'],
    [2, 'project', undefined, '2 projects'],
    [1, 'memory', 'memories', '1 memory'],
    [3, 'memory', 'memories', '3 memories'],
  ])('%d %s', (n, word, plural, text) => {
    expect(counted(n, word, plural)).toBe(text);
  });
});

describe('identity of an account', () => {
  it.each([
    [{ email: 'sam.lee@example.com', name: null }, 'sam.lee', 'sam.lee', 'SA'],
    [{ email: 'sam@example.com', name: '   ' }, 'sam', 'sam', 'SA'],
    [{ email: 'x@example.com', name: 'Blue Green Tree' }, 'Blue Green Tree', 'Blue', 'BT'],
    [{ email: 'x@example.com', name: '  Ada   Lovelace ' }, 'Ada   Lovelace', 'Ada', 'AL'],
    [{ email: 'x@example.com', name: 'mo' }, 'mo', 'mo', 'MO'],
    [{ email: 'x@example.com', name: 'é' }, 'é', 'é', 'É'],
  ])('%j', (account, fullName, shortName, initials) => {
    const who = identity(account);
    expect(who.fullName).toBe(fullName);
    expect(who.shortName).toBe(shortName);
    expect(who.initials).toBe(initials);
  });
});

describe('pause time left', () => {
  const nowMs = 1_000_000_000;
  const at = (secondsAway: number) => nowMs / 1000 + secondsAway;
  it.each([
    [null, null],
    [at(30), '1 min'],
    [at(5), '1 min'],
    [at(-10), '1 min'], // a deadline just passed still reads at least 1 min
    [at(59 * 60), '59 min'],
    [at(59 * 60 + 40), '1 h 00'],
    [at(61 * 60), '1 h 01'],
    [at(125 * 60), '2 h 05'],
  ])('%s → %s', (until, text) => {
    expect(pauseTimeLeft(until, nowMs)).toBe(text);
  });
});
