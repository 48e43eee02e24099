// The dashboard store: the guarded projects, live sessions and plugin status, polled while needed.

import { signal } from '@preact/signals';
import { useEffect } from 'preact/hooks';
import { dashboard } from '../lib/commands';
import { errorText } from '../lib/errors';
import type { DashboardReply, PluginStatus } from '../lib/types';
import { createPoller } from './poller';
import { sameJson } from './same';

export const DASHBOARD_PERIOD_MS = 10000;
/** `includePlugin` is set on every sixth poll (once a minute). */
export const INCLUDE_PLUGIN_EVERY = 6;

export interface DashboardValue {
  data: DashboardReply | null;
  error: string | null;
  plugin: PluginStatus | null;
}

/** Two replies that differ in the time they were made alone (no screen shows it) say the same. */
function sameReply(a: DashboardReply | null, b: DashboardReply): boolean {
  return a !== null && sameJson({ ...a, generatedAt: 0 }, { ...b, generatedAt: 0 });
}

export function createDashboardStore() {
  const value = signal<DashboardValue>({ data: null, error: null, plugin: null });
  // A poll that brings nothing new leaves the value, and so every view of it, untouched.
  const change = (next: DashboardValue) => {
    if (!sameJson(next, value.value)) value.value = next;
  };
  const poller = createPoller(DASHBOARD_PERIOD_MS, INCLUDE_PLUGIN_EVERY, async (includePlugin) => {
    try {
      const reply = await dashboard(includePlugin);
      const last = value.value;
      change({ data: sameReply(last.data, reply) ? last.data : reply, error: null, plugin: reply.plugin ?? last.plugin });
    } catch (error) {
      change({ ...value.value, error: errorText(error) });
    }
  });

  return { value, subscribe: poller.subscribe, refresh: poller.refresh };
}

export const dashboardStore = createDashboardStore();

/** Keeps the dashboard store polling while the calling view is shown. */
export function useDashboardStore(): DashboardValue {
  useEffect(() => dashboardStore.subscribe(), []);
  return dashboardStore.value.value;
}
