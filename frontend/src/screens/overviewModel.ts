// What the overview derives from the two page-wide stores: the attention list, the readiness
// heading and sentence, the tiles and the week's chart. Nothing of it is stored.

import { counted } from '../lib/helpers';
import type { DashboardProject, DashboardReply, PluginStatus, ServiceStatus } from '../lib/types';
import { dayStart } from './format';

export type AttentionAction = 'retry' | 'connect' | 'setup' | 'remove';

export interface AttentionItem {
  key: string;
  project: DashboardProject | null;
  title: string;
  detail: string;
  label: string;
  action: AttentionAction;
}

export interface AttentionInput {
  data: DashboardReply | null;
  /** The last known status of the vellomar plugin (dashboard store). */
  plugin: PluginStatus | null;
  status: ServiceStatus | null;
  proPlugin: PluginStatus | null;
}

const on = (p: PluginStatus) => p.installed && p.enabled;

export function attentionList({ data, plugin, status, proPlugin }: AttentionInput): AttentionItem[] {
  if (!data) return [];
  const items: AttentionItem[] = [];
  if (status && !status.running) {
    items.push({
      key: 'service',
      project: null,
      title: 'The Pro service isn’t running',
      detail: status.error ?? 'Quit and reopen Vellomar Pro to start it',
      label: 'Retry',
      action: 'retry',
    });
  }
  if (data.claudeFound) {
    if (proPlugin && !on(proPlugin)) {
      items.push({
        key: 'pro-plugin',
        project: null,
        title: proPlugin.installed ? 'The Pro plugin is turned off' : 'The Pro plugin isn’t installed',
        detail: 'Claude Code can’t reach Pro’s playbooks or edit guard',
        label: 'Install',
        action: 'connect',
      });
    }
    if (plugin && !on(plugin)) {
      items.push({
        key: 'plugin',
        project: null,
        title: plugin.installed ? 'The Vellomar plugin is turned off' : 'The Vellomar plugin isn’t installed',
        detail: 'Claude Code sessions run without Pro until it’s on',
        label: 'Fix',
        action: 'connect',
      });
    }
  } else {
    items.push({
      key: 'claude',
      project: null,
      title: 'Claude Code isn’t installed',
      detail: 'Pro works through Claude Code',
      label: 'Check',
      action: 'connect',
    });
  }
  for (const p of data.projects) {
    if (p.exists && !p.vellomar) {
      items.push({
        key: p.path,
        project: p,
        title: p.name,
        detail: 'No .vellomar folder, so the edit guard has nothing to protect',
        label: 'Set up Vellomar',
        action: 'setup',
      });
    } else if (!p.exists) {
      items.push({ key: p.path, project: p, title: p.name, detail: 'Folder no longer exists', label: 'Remove', action: 'remove' });
    }
  }
  return items;
}

export function greeting(hour: number): string {
  if (hour < 12) return 'Good morning';
  if (hour < 18) return 'Good afternoon';
  return 'Good evening';
}

export function readiness(data: DashboardReply | null, items: AttentionItem[]): string {
  if (!data) return 'Reading this computer…';
  const total = data.projects.length;
  const flagged = new Set(items.filter((i) => i.project).map((i) => i.project!.path)).size;
  return `${total - flagged} of ${total} ${total === 1 ? 'project is' : 'projects are'} ready.`;
}

export function statusSentence(data: DashboardReply | null, items: AttentionItem[], plugin: PluginStatus | null): string {
  if (!data) return 'Looking at your guarded projects and Claude Code’s sessions.';
  if (items.length === 0) {
    const version = plugin?.version;
    return `Every guarded project has Vellomar set up${version ? `, and the plugin (${version}) is on` : ''}.`;
  }
  const first = items[0];
  const written = first.project ? `${first.title}: ${first.detail.toLowerCase()}` : first.title.toLowerCase();
  return `${items.length} ${items.length === 1 ? 'thing needs' : 'things need'} attention — ${written}.`;
}

export function liveChip(n: number): string {
  if (n === 0) return 'No Claude Code session running';
  return `Claude Code running in ${counted(n, 'session')}`;
}

export type NoteTone = 'muted' | 'live' | 'accent' | 'warn';

export interface Tile {
  label: string;
  value: string;
  note: string;
  tone: NoteTone;
}

export function tiles(data: DashboardReply | null, plugin: PluginStatus | null): Tile[] {
  const projects = data?.projects ?? [];
  const live = data?.live ?? [];
  const names = [...new Set(live.map((s) => s.projectName))];
  const week = projects.reduce((sum, p) => sum + p.sessionsThisWeek, 0);
  const busy = projects.filter((p) => p.sessionsThisWeek > 0).length;
  let pluginValue = '…';
  let pluginNote = 'checking';
  if (plugin) {
    pluginValue = plugin.installed ? (plugin.version ?? 'on') : 'missing';
    pluginNote = !plugin.installed ? 'not installed' : plugin.enabled ? 'on for every project' : 'turned off';
  }
  return [
    {
      label: 'Guarded projects',
      value: String(projects.length),
      note: `${projects.filter((p) => p.vellomar).length} with .vellomar`,
      tone: 'muted',
    },
    {
      label: 'Live sessions',
      value: String(live.length),
      note: names.length ? names.join(' · ') : 'none right now',
      tone: live.length ? 'live' : 'muted',
    },
    { label: 'Sessions this week', value: String(week), note: `in ${counted(busy, 'project')}`, tone: 'accent' },
    {
      label: 'Vellomar plugin',
      value: pluginValue,
      note: pluginNote,
      tone: plugin && plugin.installed && plugin.enabled ? 'live' : 'warn',
    },
  ];
}

export interface DayBar {
  label: string;
  count: number;
  height: number;
  today: boolean;
}

/** Seven local days, six days ago up to today, each counting the sessions that fall in it. */
export function weekBars(recent: number[], now: number, weekday: (t: number) => string): DayBar[] {
  const today = dayStart(now);
  const days = [];
  for (let back = 6; back >= 0; back--) {
    const d = new Date(today * 1000);
    const start = new Date(d.getFullYear(), d.getMonth(), d.getDate() - back).getTime() / 1000;
    const count = recent.filter((t) => t >= start && t < start + 86400).length;
    days.push({ start, count, today: back === 0 });
  }
  const most = Math.max(1, ...days.map((d) => d.count));
  return days.map((d) => ({
    label: d.today ? 'Today' : weekday(d.start),
    count: d.count,
    height: Math.max(4, Math.round((d.count / most) * 92)),
    today: d.today,
  }));
}

export const shortWeekday = (t: number) => new Date(t * 1000).toLocaleDateString(undefined, { weekday: 'short' });
