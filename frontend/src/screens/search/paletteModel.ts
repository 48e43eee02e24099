// The palette's entries, built from the dashboard, and how a query scores and orders them.

import { elapsed, relativeAge } from '../../lib/helpers';
import type { DashboardReply, ProjectRef } from '../../lib/types';
import { buildPath, type RoutePath } from '../../routes';

export const GROUPS = ['Actions', 'Live now', 'Projects', 'Project actions', 'Go to', 'Settings', 'Account'] as const;
export type Group = (typeof GROUPS)[number];
const EMPTY_QUERY_GROUPS: readonly Group[] = ['Actions', 'Live now', 'Projects', 'Go to'];

export type Run =
  | { kind: 'go'; route: RoutePath }
  | { kind: 'refresh' }
  | { kind: 'guarded' }
  | { kind: 'setup'; project: ProjectRef }
  | { kind: 'open'; path: string; how: 'reveal' | 'terminal' }
  | { kind: 'stop'; project: ProjectRef }
  | { kind: 'signout' };

export type EntryIcon = { glyph: string; colour: string } | { initial: string; live: boolean };

export interface Entry {
  id: string;
  group: Group;
  title: string;
  sub?: string;
  keywords?: string;
  icon: EntryIcon;
  hint?: string;
  run: Run;
}

const SCREENS: [string, RoutePath, string][] = [
  ['Overview', '/', 'overview'],
  ['Projects', '/projects', 'projects'],
  ['Live Sessions', '/live', 'live'],
  ['Activity', '/activity', 'activity'],
  ['Feature Maps', '/maps', 'maps'],
  ['Memory', '/memory', 'memory'],
  ['Playbooks', '/playbooks', 'playbooks'],
];

const SETTINGS: [string, RoutePath][] = [
  ['General', '/settings'],
  ['Account', '/settings/account'],
  ['Tools', '/settings/tools'],
  ['Updates', '/settings/updates'],
  ['Privacy', '/settings/privacy'],
  ['Advanced', '/settings/advanced'],
];

export interface BuildOptions {
  mac: boolean;
  /** The key hint of a shortcut letter, such as "⌘O". */
  key: (k: string) => string;
  now: number;
}

export function buildEntries(data: DashboardReply, { mac, key, now }: BuildOptions): Entry[] {
  const entries: Entry[] = [];
  const projects = data.projects;
  const ref = (p: (typeof projects)[number]): ProjectRef => ({ path: p.path, display: p.display, name: p.name, exists: p.exists, vellomar: p.vellomar });
  const tile = (glyph: string, colour = '#55596B') => ({ glyph, colour });

  entries.push({ id: 'act-refresh', group: 'Actions', title: 'Refresh', sub: 'Re-read projects, sessions and the plugin', icon: tile('check', '#2F7BF6'), run: { kind: 'refresh' } });
  entries.push({
    id: 'act-guard',
    group: 'Actions',
    title: projects.length > 0 ? 'Add or remove projects…' : 'Pick the projects to guard…',
    sub: `${projects.length} guarded`,
    keywords: 'add project edit guard folder',
    icon: tile('plus', '#1FA58F'),
    run: { kind: 'guarded' },
  });
  for (const p of projects) {
    if (p.exists && !p.vellomar) {
      entries.push({ id: `act-setup-${p.path}`, group: 'Actions', title: `Set up Vellomar in ${p.name}`, sub: 'No .vellomar folder yet', keywords: p.display, icon: tile('folder', '#E0962A'), run: { kind: 'setup', project: ref(p) } });
    }
  }
  for (const s of data.live) {
    const since = elapsed(s.startedAt, now);
    const sub = [s.projectName, s.branch, since].filter((x): x is string => !!x).join(' · ');
    entries.push({ id: `live-${s.sessionId}`, group: 'Live now', title: s.title || 'Untitled session', sub, keywords: s.projectName, icon: { initial: s.projectName, live: true }, run: { kind: 'go', route: '/live' } });
  }
  for (const p of projects) {
    const state = p.live ? 'live now' : p.exists ? `last session ${relativeAge(p.lastActivity, now)}` : 'folder missing';
    entries.push({ id: `proj-${p.path}`, group: 'Projects', title: p.name, sub: `${p.display} · ${state}`, keywords: p.display, icon: { initial: p.name, live: p.live }, run: { kind: 'go', route: buildPath('projectDetail', p.path) } });
  }
  for (const p of projects) {
    const base = { group: 'Project actions' as const, sub: p.display, keywords: p.name };
    entries.push({ ...base, id: `pa-open-${p.path}`, title: `Open ${p.name}`, icon: { initial: p.name, live: false }, run: { kind: 'go', route: buildPath('projectDetail', p.path) } });
    if (p.exists) {
      entries.push({ ...base, id: `pa-reveal-${p.path}`, title: `Show ${p.name} in ${mac ? 'Finder' : 'its folder'}`, icon: tile('folder'), run: { kind: 'open', path: p.path, how: 'reveal' } });
      if (mac) entries.push({ ...base, id: `pa-term-${p.path}`, title: `Open ${p.name} in Terminal`, icon: tile('terminal'), run: { kind: 'open', path: p.path, how: 'terminal' } });
      if (!p.vellomar) entries.push({ ...base, id: `pa-setup-${p.path}`, title: `Set up Vellomar in ${p.name}`, icon: tile('folder', '#E0962A'), run: { kind: 'setup', project: ref(p) } });
    }
    entries.push({ ...base, id: `pa-stop-${p.path}`, title: `Stop guarding ${p.name}`, icon: tile('close', '#D9558F'), run: { kind: 'stop', project: ref(p) } });
  }
  for (const [title, route, glyph] of SCREENS) {
    entries.push({ id: `go-${glyph}`, group: 'Go to', title, icon: tile(glyph), hint: title === 'Overview' ? key('O') : undefined, run: { kind: 'go', route } });
  }
  for (const [label, route] of SETTINGS) {
    entries.push({ id: `set-${label.toLowerCase()}`, group: 'Settings', title: `Settings › ${label}`, keywords: 'preferences', icon: tile('settings'), hint: label === 'General' ? key(',') : undefined, run: { kind: 'go', route } });
  }
  entries.push({
    id: 'acct-signout',
    group: 'Account',
    title: 'Sign out…',
    sub: 'Agents stop on this computer until you sign in again',
    keywords: 'log out logout switch account',
    icon: tile('close', '#FF6B81'),
    run: { kind: 'signout' },
  });
  return entries;
}

const BOUNDARY = /[\s/·›-]/;

/** 3 at the start or after a word boundary, 2 inside a word, 1 as a subsequence, else 0. */
export function matchScore(text: string, query: string): number {
  const q = query.trim().toLowerCase();
  const t = text.toLowerCase();
  if (q === '') return 0;
  const at = t.indexOf(q);
  if (at === 0 || (at > 0 && BOUNDARY.test(t[at - 1]))) return 3;
  if (at > 0) return 2;
  let i = 0;
  for (const c of t) {
    if (i < q.length && c === q[i]) i++;
  }
  return i === q.length ? 1 : 0;
}

export function entryScore(entry: Entry, query: string): number {
  return Math.max(2 * matchScore(entry.title, query), matchScore(`${entry.sub ?? ''} ${entry.keywords ?? ''}`, query));
}

export function results(entries: readonly Entry[], query: string): Entry[] {
  if (query.trim() === '') return entries.filter((e) => EMPTY_QUERY_GROUPS.includes(e.group));
  const out: Entry[] = [];
  for (const group of GROUPS) {
    const scored = entries
      .filter((e) => e.group === group)
      .map((e, i) => ({ e, i, s: entryScore(e, query) }))
      .filter((x) => x.s > 0)
      .sort((a, b) => b.s - a.s || a.i - b.i);
    out.push(...scored.map((x) => x.e));
  }
  return out;
}

/** The element id of a shown result. */
export const optionId = (id: string) => `pal-${id.replace(/[^A-Za-z0-9-]/g, '-')}`;

/** The title cut into plain and matched pieces: every case-insensitive occurrence of the query. */
export function highlight(title: string, query: string): { text: string; match: boolean }[] {
  const q = query.trim().toLowerCase();
  if (q === '') return [{ text: title, match: false }];
  const pieces: { text: string; match: boolean }[] = [];
  const lower = title.toLowerCase();
  let from = 0;
  for (let at = lower.indexOf(q); at >= 0; at = lower.indexOf(q, at + q.length)) {
    if (at > from) pieces.push({ text: title.slice(from, at), match: false });
    pieces.push({ text: title.slice(at, at + q.length), match: true });
    from = at + q.length;
  }
  if (from < title.length) pieces.push({ text: title.slice(from), match: false });
  return pieces;
}
