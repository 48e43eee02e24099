// The service store: the hook service's status and the Pro plugin's, polled while a view needs them.

import { signal } from '@preact/signals';
import { useEffect } from 'preact/hooks';
import { proPluginStatus, servicePause, serviceStatus } from '../lib/commands';
import type { PluginStatus, ServiceStatus } from '../lib/types';
import { createPoller } from './poller';
import { sameJson } from './same';

export const SERVICE_PERIOD_MS = 5000;
/** The Pro plugin is asked on every twelfth poll (once a minute). */
export const PLUGIN_EVERY = 12;

export interface ServiceValue {
  status: ServiceStatus | null;
  proPlugin: PluginStatus | null;
}

export function createServiceStore() {
  const value = signal<ServiceValue>({ status: null, proPlugin: null });
  const { subscribe, refresh } = createPoller(SERVICE_PERIOD_MS, PLUGIN_EVERY, async (withPlugin) => {
    const [status, plugin] = await Promise.all([
      serviceStatus().catch(() => null),
      withPlugin ? proPluginStatus().catch(() => null) : Promise.resolve(undefined),
    ]);
    const next = { status, proPlugin: plugin === undefined ? value.value.proPlugin : plugin };
    // A reply like the last one leaves the value, and so every view of it, untouched.
    if (!sameJson(next, value.value)) value.value = next;
  });

  /** Pauses the agents for an hour (true) or resumes them (false), then refreshes. */
  async function pause(on: boolean): Promise<void> {
    await servicePause(on ? 60 : null);
    await refresh();
  }

  return { value, subscribe, refresh, pause };
}

export const serviceStore = createServiceStore();

/** Keeps the service store polling while the calling view is shown. */
export function useServiceStore(): ServiceValue {
  useEffect(() => serviceStore.subscribe(), []);
  return serviceStore.value.value;
}
