// The dashboard store: the guarded projects, live sessions and plugin status, polled while needed.

import { signal } from '@preact/signals';
import { useEffect } from 'preact/hooks';
import { dashboard } from '../lib/commands';
import { errorText } from '../lib/errors';
import type { DashboardReply, PluginStatus } from '../lib/types';
import { createPoller } from './poller';

export const DASHBOARD_PERIOD_MS = 10000;
/** `includePlugin` is set on every sixth poll (once a minute). */
export const INCLUDE_PLUGIN_EVERY = 6;

export interface DashboardValue {
  data: DashboardReply | null;
  error: string | null;
  plugin: PluginStatus | null;
}

export function createDashboardStore() {
  const value = signal<DashboardValue>({ data: null, error: null, plugin: null });
  const poller = createPoller(DASHBOARD_PERIOD_MS, INCLUDE_PLUGIN_EVERY, async (includePlugin) => {
    try {
      const reply = await dashboard(includePlugin);
      value.value = { data: reply, error: null, plugin: reply.plugin ?? value.value.plugin };
    } catch (error) {
      value.value = { ...value.value, error: errorText(error) };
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
