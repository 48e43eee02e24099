// What the menu-bar panel says: its status line and the items that need the user.

import { counted, pauseTimeLeft } from '../../lib/helpers';
import type { DashboardProject, LiveSession, PluginStatus, ServiceStatus } from '../../lib/types';
import { buildPath, type RoutePath } from '../../routes';

export type PanelDot = 'stopped' | 'warn' | 'live';

export function panelStatus(status: ServiceStatus | null, nowMs = Date.now()): { line: string; dot: PanelDot } {
  if (!status) return { line: 'Checking…', dot: 'stopped' };
  if (!status.running) return { line: 'Pro service stopped', dot: 'stopped' };
  const left = pauseTimeLeft(status.pausedUntil, nowMs);
  if (left !== null) return { line: `Agents paused · ${left} left`, dot: 'warn' };
  return { line: `Running · ${counted(status.connected.length, 'session')} connected`, dot: 'live' };
}

/** Paused: the service runs and a pause time is left. */
export const isPaused = (status: ServiceStatus | null, nowMs = Date.now()) => !!status?.running && pauseTimeLeft(status.pausedUntil, nowMs) !== null;

export function liveLine(session: LiveSession, paused: boolean): string {
  if (paused) return 'paused';
  if (session.title) return session.title;
  if (session.lastTool) return `last ran ${session.lastTool}`;
  return 'running';
}

export interface AttentionItem {
  title: string;
  detail: string;
  label: string;
  route: RoutePath;
}

export function attentionItems(proPlugin: PluginStatus | null, projects: readonly DashboardProject[]): AttentionItem[] {
  const items: AttentionItem[] = [];
  if (proPlugin && !(proPlugin.installed && proPlugin.enabled)) {
    items.push({ title: 'Pro plugin', detail: 'Claude Code can’t reach Pro yet', label: 'Install', route: '/welcome/connect' });
  }
  for (const p of projects) {
    if (p.exists && p.vellomar) continue;
    items.push({ title: p.name, detail: p.exists ? 'No .vellomar folder' : 'Folder no longer exists', label: 'Open', route: buildPath('projectDetail', p.path) });
  }
  return items;
}
