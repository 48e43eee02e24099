// What the settings sections compute: times since, the tools' status rows and the diagnostics text.

import { APP_VERSION } from '../../lib/commands';
import type { ClaudeStatus, PluginStatus, ServiceStatus, StartupChecks } from '../../lib/types';
import type { Tone } from '../../components/bits';

/** The address of support: a setting of the build (VITE_SUPPORT_EMAIL), with the product's own as the default. */
export const SUPPORT_EMAIL: string = (import.meta.env?.VITE_SUPPORT_EMAIL as string | undefined) || 'support@vellomar.dev';

/** "—" without a time; else the rounded minutes since it, in minutes, whole hours or whole days. */
export function timeSince(thenMs: number | null | undefined, nowMs = Date.now()): string {
  if (thenMs === null || thenMs === undefined) return '—';
  const m = Math.round((nowMs - thenMs) / 60000);
  if (m < 1) return 'just now';
  if (m < 60) return `${m} min ago`;
  if (m < 1440) return `${Math.floor(m / 60)} h ago`;
  return `${Math.floor(m / 1440)} days ago`;
}

/** The same for a time in Unix seconds. */
export const timeSinceSecs = (t: number | null | undefined, nowMs = Date.now()) => timeSince(t === null || t === undefined ? null : t * 1000, nowMs);

export interface StatusRow {
  value: string;
  tone: Tone;
  pill: string;
}

export function claudeRow(claude: ClaudeStatus): StatusRow {
  let value: string;
  if (claude.found) value = `claude ${claude.version ?? ''} · ${claude.path ?? ''}`;
  else value = claude.error ?? 'Not found on this computer';
  return { value, tone: claude.found && !claude.error ? 'ok' : 'warn', pill: claude.found ? 'Found' : 'Missing' };
}

/** A plugin's row: `name` leads the version; `missing` is the text when it is not installed. */
export function pluginRow(plugin: PluginStatus | null, name: string, missing: string): StatusRow {
  const ok = !!plugin && plugin.installed && plugin.enabled;
  let value: string;
  if (plugin?.installed) value = `${name} ${plugin.version ?? ''}${plugin.enabled ? '' : ' · turned off'}`;
  else value = plugin?.error ?? missing;
  return { value, tone: ok ? 'ok' : 'warn', pill: ok ? 'Installed' : plugin?.installed ? 'Off' : 'Missing' };
}

export interface Diagnostics {
  platform: string;
  status: ServiceStatus | null;
  checks: StartupChecks | null;
  proPlugin: PluginStatus | null;
  guarded: number;
}

/** Versions and service state, one line each; no project names or contents. */
export function diagnosticsText({ platform, status, checks, proPlugin, guarded }: Diagnostics): string {
  let service: string;
  if (status?.running) service = `running on 127.0.0.1:${status.port ?? ''}`;
  else service = `not running${status?.error ? ` (${status.error})` : ''}`;
  if (status?.pausedUntil != null) service += ', paused';
  const claude = checks?.claude.found ? (checks.claude.version ?? 'found') : 'not found';
  const installed = (p: PluginStatus | null | undefined) => (p?.installed ? (p.version ?? 'installed') : 'not installed');
  return [
    `Vellomar Pro ${APP_VERSION}`,
    `Platform: ${platform}`,
    `Service: ${service}`,
    `Playbooks: ${status ? status.playbookRelease : 'unknown'}`,
    `Claude Code: ${claude}`,
    `Vellomar plugin: ${installed(checks?.plugin)}`,
    `Vellomar Pro plugin: ${installed(proPlugin)}`,
    `Guarded projects: ${guarded}`,
  ].join('\n');
}
