// The dashboard store: the guarded projects, live sessions and plugin status, polled while needed.

import { signal } from '@preact/signals';
import { useEffect } from 'preact/hooks';
import { dashboard } from '../lib/commands';
import { errorText } from '../lib/errors';
import type { DashboardReply, PluginStatus } from '../lib/types';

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
  let counter = 0;
  let subscribers = 0;
  let timer: ReturnType<typeof setInterval> | null = null;

  async function poll(): Promise<void> {
    const includePlugin = counter % INCLUDE_PLUGIN_EVERY === 0;
    counter++;
    try {
      const reply = await dashboard(includePlugin);
      value.value = { data: reply, error: null, plugin: reply.plugin ?? value.value.plugin };
    } catch (error) {
      value.value = { ...value.value, error: errorText(error) };
    }
  }

  function subscribe(): () => void {
    subscribers++;
    if (subscribers === 1) {
      void poll();
      timer = setInterval(() => void poll(), DASHBOARD_PERIOD_MS);
    }
    let left = false;
    return () => {
      if (left) return;
      left = true;
      subscribers--;
      if (subscribers === 0 && timer !== null) {
        clearInterval(timer);
        timer = null;
      }
    };
  }

  /** Polls at once, with the plugin; completes when that poll has ended. */
  function refresh(): Promise<void> {
    counter = 0;
    return poll();
  }

  return { value, subscribe, refresh };
}

export const dashboardStore = createDashboardStore();

/** Keeps the dashboard store polling while the calling view is shown. */
export function useDashboardStore(): DashboardValue {
  useEffect(() => dashboardStore.subscribe(), []);
  return dashboardStore.value.value;
}
