// Page helpers shared by the frame, the shell and every screen. Times are whole Unix seconds.

import type { Account } from './types';

const PROJECT_COLOURS = ['#7A5CFA', '#1FA58F', '#E0962A', '#D9558F', '#2F7BF6', '#2E8B6B', '#C2603A', '#55596B'];

/**
 * A character outside the basic plane counts once, by its high surrogate: iterating the string
 * yields whole code points, and `charCodeAt(0)` of one is its first UTF-16 unit.
 */
export function projectColour(name: string): string {
  let h = 0;
  for (const character of name) h = (Math.imul(h, 31) + character.charCodeAt(0)) >>> 0;
  return PROJECT_COLOURS[h % 8];
}

/** The letter on an avatar: the name's first character (a whole code point, never half a pair), upper-cased. */
export function avatarLetter(name: string): string {
  const first = [...name][0] ?? '';
  return first.toUpperCase();
}

export function nowSecs(): number {
  return Math.floor(Date.now() / 1000);
}

export function relativeAge(t: number | null | undefined, now = nowSecs()): string {
  if (t === null || t === undefined) return 'never';
  const a = Math.max(0, now - t);
  if (a < 60) return 'just now';
  if (a < 3600) return `${Math.floor(a / 60)} min ago`;
  if (a < 86400) return `${Math.floor(a / 3600)} h ago`;
  const d = Math.floor(a / 86400);
  return d === 1 ? 'yesterday' : `${d} days ago`;
}

export function elapsed(t: number | null | undefined, now = nowSecs()): string | null {
  if (t === null || t === undefined) return null;
  const m = Math.floor((now - t) / 60);
  if (m < 60) return `${m} min`;
  return `${Math.floor(m / 60)} h ${String(m % 60).padStart(2, '0')}`;
}

export function counted(count: number, singular: string, plural = `${singular}s`): string {
  return `${count} ${count === 1 ? singular : plural}`;
}

/** Minutes written as "{m} min" under an hour, "{h} h {mm}" from an hour on. */
export function minutesText(m: number): string {
  if (m < 60) return `${m} min`;
  return `${Math.floor(m / 60)} h ${String(m % 60).padStart(2, '0')}`;
}

/** Time left of a pause: none when not paused; else the minutes left, rounded and at least 1. */
export function pauseTimeLeft(pausedUntil: number | null | undefined, nowMs = Date.now()): string | null {
  if (pausedUntil === null || pausedUntil === undefined) return null;
  const m = Math.max(1, Math.round((pausedUntil * 1000 - nowMs) / 60000));
  return minutesText(m);
}

export interface Identity {
  localPart: string;
  fullName: string;
  shortName: string;
  initials: string;
}

export function identity(account: Pick<Account, 'email' | 'name'>): Identity {
  const email = typeof account.email === 'string' ? account.email : '';
  const at = email.indexOf('@');
  const localPart = at >= 0 ? email.slice(0, at) : email;
  const name = typeof account.name === 'string' ? account.name.trim() : '';
  const fullName = name === '' ? localPart : name;
  const words = fullName.split(/\s+/).filter(Boolean);
  const shortName = words[0] ?? '';
  const initials =
    words.length >= 2
      ? [...words[0]][0] + [...words[words.length - 1]][0]
      : [...fullName].slice(0, 2).join('');
  return { localPart, fullName, shortName, initials: initials.toUpperCase() };
}

/** The last component of a path, split at "/" or "\". */
export function lastComponent(path: string): string {
  const parts = path.split(/[/\\]/).filter((p) => p !== '');
  return parts.length ? parts[parts.length - 1] : path;
}
