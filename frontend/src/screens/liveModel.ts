// What the live sessions screen derives from the session list: keys, filters, groups and texts.

import type { SessionDetail, SessionFeedItem, SessionSummary } from '../lib/types';
import { clockTime } from './format';

export type SessionRange = 1 | 7 | 30;

export const RANGES: { days: SessionRange; label: string }[] = [
  { days: 1, label: 'Today' },
  { days: 7, label: '7 days' },
  { days: 30, label: '30 days' },
];

/** Project path, a NUL, session id: equal ids in two projects are two sessions. */
export function sessionKey(s: Pick<SessionSummary, 'projectPath' | 'sessionId'>): string {
  return `${s.projectPath}\0${s.sessionId}`;
}

export function filterSessions(list: SessionSummary[], query: string): SessionSummary[] {
  const q = query.trim().toLowerCase();
  if (q === '') return list;
  return list.filter((s) => [s.projectName, s.title ?? '', s.branch ?? ''].some((t) => t.toLowerCase().includes(q)));
}

/** The running sessions first, then the others, each in the reply's order. */
export function groupSessions(list: SessionSummary[]): { live: SessionSummary[]; recent: SessionSummary[] } {
  return { live: list.filter((s) => s.live), recent: list.filter((s) => !s.live) };
}

/** The chosen session while it is still listed, else the first listed one, else none. */
export function pickSession(list: SessionSummary[], chosen: string | null): SessionSummary | null {
  return list.find((s) => sessionKey(s) === chosen) ?? list[0] ?? null;
}

export function sessionsCaption(reply: SessionSummary[] | null, range: SessionRange): string {
  if (reply === null) return 'Reading Claude Code’s transcripts…';
  const live = reply.filter((s) => s.live).length;
  const span = range === 1 ? 'today' : `the last ${RANGES.find((r) => r.days === range)!.label}`;
  return `${live} live · ${reply.length} in ${span}`;
}

/** From start to last activity: none without a start. */
export function lengthText(s: Pick<SessionSummary, 'startedAt' | 'lastActivity'>): string | null {
  if (s.startedAt === null) return null;
  const m = Math.max(0, Math.round((s.lastActivity - s.startedAt) / 60));
  if (m >= 1440) return `spans ${Math.round(m / 1440)} days`;
  if (m < 60) return `${m} min`;
  return `${Math.floor(m / 60)} h ${String(m % 60).padStart(2, '0')}`;
}

/** Decimal units: KB under a million bytes (at least 1), else MB with one decimal. */
export function transcriptSize(bytes: number): string {
  if (bytes < 1_000_000) return `${Math.max(1, Math.round(bytes / 1000))} KB`;
  return `${(bytes / 1_000_000).toFixed(1)} MB`;
}

export function startedText(t: number | null): string {
  if (t === null) return '—';
  return new Date(t * 1000).toLocaleString(undefined, { weekday: 'short', hour: '2-digit', minute: '2-digit' });
}

/** "{prompts} · {replies} · {toolCalls}", or an ellipsis until the detail has come. */
export function detailFigures(d: Pick<SessionDetail, 'prompts' | 'replies' | 'toolCalls'> | null): string {
  return d === null ? '…' : `${d.prompts} · ${d.replies} · ${d.toolCalls}`;
}

/** The panel shows the tally's first eight tools, most used first as the reply sorts them. */
export const SHOWN_TOOLS = 8;

/** Who speaks in a bubble, with its time when the line had one. */
export function bubbleLabel(item: SessionFeedItem): string {
  const who = item.kind === 'prompt' ? 'You' : item.sidechain ? 'Subagent' : 'Claude';
  return item.time === null ? who : `${who} · ${clockTime(item.time)}`;
}
