// What the activity screen derives from `activity_list`: titles, filters, day groups and tallies.

import type { ActivityItem } from '../lib/types';
import { dayLabel } from './format';

export type ActivityTab = 'all' | ActivityItem['category'];
export type ActivityRange = 7 | 30 | 90;

export const CATEGORY_LABELS: Record<ActivityItem['category'], string> = {
  sessions: 'Claude Code session',
  vellomar: 'Vellomar',
  account: 'Account',
};

export function eventTitle(e: ActivityItem): string {
  const p = e.projectName ?? 'a project';
  const pro = e.detail.startsWith('vellomar-pro');
  switch (e.kind) {
    case 'session_started':
      return e.live ? `Session running in ${p}` : `Session started in ${p}`;
    case 'session_ended':
      return `Session ended in ${p}`;
    case 'vellomar_init':
      return `Vellomar set up in ${p}`;
    case 'vellomar_sync':
      return `Vellomar files synced in ${p}`;
    case 'vellomar_check':
      return `Drift check in ${p}`;
    case 'vellomar_files_written':
      return `Vellomar files written in ${p}`;
    case 'plugin_installed':
      return pro ? 'Pro plugin installed' : 'Vellomar plugin installed';
    case 'plugin_updated':
      return pro ? 'Pro plugin updated' : 'Vellomar plugin updated';
    case 'edit_held':
      return `Edit held in ${p}`;
    case 'playbook_fetched':
      return `${e.detail === '' ? 'A' : e.detail} playbook fetched in ${p}`;
    case 'memory_note_saved':
      return `Memory note saved in ${p}`;
    case 'memory_note_deleted':
      return `Memory note deleted in ${p}`;
    case 'agents_paused':
      return 'Agents paused';
    case 'agents_resumed':
      return 'Agents resumed';
    case 'project_guarded':
      return `Started guarding ${p}`;
    case 'project_unguarded':
      return `Stopped guarding ${p}`;
    case 'setup_completed':
      return 'Setup finished';
    case 'signed_in':
      return 'Signed in';
    case 'signed_out':
      return 'Signed out';
    default:
      return e.kind.replaceAll('_', ' ');
  }
}

/** By tab, then by the search text within the displayed title, the detail, the project and the session title. */
export function filterEvents(items: ActivityItem[], tab: ActivityTab, query: string): ActivityItem[] {
  const q = query.trim().toLowerCase();
  return items.filter((e) => {
    if (tab !== 'all' && e.category !== tab) return false;
    if (q === '') return true;
    return `${eventTitle(e)} ${e.detail} ${e.projectName ?? ''} ${e.title ?? ''}`.toLowerCase().includes(q);
  });
}

/** One heading per run of consecutive events with the same day label. */
export function groupByDay(events: ActivityItem[], now: number): { label: string; events: ActivityItem[] }[] {
  const groups: { label: string; events: ActivityItem[] }[] = [];
  for (const e of events) {
    const label = dayLabel(e.time, now);
    const last = groups[groups.length - 1];
    if (last && last.label === label) last.events.push(e);
    else groups.push({ label, events: [e] });
  }
  return groups;
}

/** Over the whole reply: sessions started, projects with sessions, and Vellomar's own actions. */
export function tallies(items: ActivityItem[]): { sessions: number; projects: number; actions: number } {
  return {
    sessions: items.filter((e) => e.kind === 'session_started').length,
    projects: new Set(items.filter((e) => e.category === 'sessions' && e.projectPath !== null).map((e) => e.projectPath)).size,
    actions: items.filter((e) => e.category === 'vellomar').length,
  };
}

/** The chosen event while it passes, else the first passing one. */
export function pickEvent(events: ActivityItem[], chosen: string | null): ActivityItem | null {
  return events.find((e) => e.id === chosen) ?? events[0] ?? null;
}

export function exportText(events: ActivityItem[]): string {
  return JSON.stringify(events, null, 2);
}
