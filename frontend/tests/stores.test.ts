import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createDashboardStore } from '../src/state/dashboard';
import { resetOnboarding, onboarding, startOnboarding, updateOnboarding } from '../src/state/onboarding';
import { createServiceStore } from '../src/state/service';
import { flush, installFakeShell, type FakeShell } from './fake-shell';
import { dashboardReply, serviceStatus } from './samples';

const status = (port: number) => serviceStatus({ port });
const plugin = { installed: true, version: '0.1.0', enabled: true, error: null };

let fake: FakeShell;
beforeEach(() => {
  vi.useFakeTimers();
  fake = installFakeShell();
});
afterEach(() => vi.useRealTimers());

const names = () => fake.calls.map((c) => c.command);

describe('service store', () => {
  beforeEach(() => {
    let port = 47000;
    fake.answers.service_status = () => status(port++);
    fake.answers.pro_plugin_status = () => plugin;
  });

  it('polls at once with the plugin, then every 5 s, the plugin on every twelfth poll', async () => {
    const store = createServiceStore();
    const leave = store.subscribe();
    await flush();
    expect(names()).toEqual(['service_status', 'pro_plugin_status']);
    expect(store.value.value.proPlugin).toEqual(plugin);
    for (let i = 1; i <= 12; i++) {
      fake.calls = [];
      await vi.advanceTimersByTimeAsync(5000);
      expect(names()).toEqual(i === 12 ? ['service_status', 'pro_plugin_status'] : ['service_status']);
    }
    // A poll without the plugin kept the last one.
    expect(store.value.value.proPlugin).toEqual(plugin);
    leave();
  });

  it('polls only while a view subscribes, and its counter goes on across subscriptions', async () => {
    const store = createServiceStore();
    const a = store.subscribe();
    const b = store.subscribe(); // a second view shares the one timer
    await vi.advanceTimersByTimeAsync(5000 * 3);
    expect(names().filter((n) => n === 'service_status')).toHaveLength(4);
    a();
    b();
    b(); // leaving twice counts once
    fake.calls = [];
    await vi.advanceTimersByTimeAsync(60000);
    expect(fake.calls).toEqual([]);
    store.subscribe();
    await flush();
    expect(names()).toEqual(['service_status']); // poll number 5: no plugin
  });

  it('keeps null for a failed value and the last plugin after a poll without it', async () => {
    const store = createServiceStore();
    store.subscribe();
    await flush();
    fake.answers.service_status = () => {
      throw 'no service';
    };
    await vi.advanceTimersByTimeAsync(5000);
    expect(store.value.value).toEqual({ status: null, proPlugin: plugin });
    fake.answers.pro_plugin_status = () => {
      throw 'no claude';
    };
    await store.refresh();
    expect(store.value.value.proPlugin).toBeNull();
  });

  it('pauses for 60 minutes or resumes, then refreshes with the plugin', async () => {
    const store = createServiceStore();
    fake.answers.service_pause = () => null;
    await store.pause(true);
    await store.pause(false);
    expect(fake.calls.filter((c) => c.command === 'service_pause').map((c) => c.args)).toEqual([{ minutes: 60 }, { minutes: null }]);
    expect(names().filter((n) => n === 'pro_plugin_status')).toHaveLength(2);
  });
});

describe('dashboard store', () => {
  let replies: unknown[];
  beforeEach(() => {
    replies = [];
    fake.answers.dashboard = (args) => {
      const reply = dashboardReply([], { plugin: args.includePlugin ? plugin : null, generatedAt: replies.length });
      replies.push(reply);
      return reply;
    };
  });

  it('polls every 10 s with includePlugin on the first and every sixth poll', async () => {
    const store = createDashboardStore();
    const leave = store.subscribe();
    await vi.advanceTimersByTimeAsync(10000 * 7);
    expect(fake.calls.map((c) => c.args.includePlugin)).toEqual([true, false, false, false, false, false, true, false]);
    expect(store.value.value.plugin).toEqual(plugin);
    leave();
    await vi.advanceTimersByTimeAsync(60000);
    expect(fake.calls).toHaveLength(8);
  });

  it('keeps its data and plugin on a failure and clears the error on the next reply', async () => {
    const store = createDashboardStore();
    await store.refresh();
    const first = store.value.value.data;
    const answer = fake.answers.dashboard;
    fake.answers.dashboard = () => {
      throw 'scan failed';
    };
    await store.refresh();
    expect(store.value.value).toEqual({ data: first, error: 'scan failed', plugin });
    fake.answers.dashboard = answer;
    await store.refresh();
    expect(store.value.value.error).toBeNull();
  });

  it('refresh starts the count again and completes when its poll has ended', async () => {
    const store = createDashboardStore();
    store.subscribe();
    await vi.advanceTimersByTimeAsync(10000 * 2);
    fake.calls = [];
    await store.refresh();
    expect(fake.calls.map((c) => c.args.includePlugin)).toEqual([true]);
    expect(store.value.value.data).toBe(replies[replies.length - 1]);
    await vi.advanceTimersByTimeAsync(10000);
    expect(fake.calls.map((c) => c.args.includePlugin)).toEqual([true, false]);
  });
});

describe('onboarding state', () => {
  it('reset puts every field back and then removes the saved setup', async () => {
    fake.answers.reset_setup = () => {
      expect(onboarding.value).toEqual(startOnboarding());
      return null;
    };
    updateOnboarding({ email: 'a@b.co', account: { email: 'a@b.co' }, created: true, guarded: ['/x'], openAtLogin: false, pluginInstalled: true, found: [] });
    await resetOnboarding();
    expect(names()).toEqual(['reset_setup']);
    expect(onboarding.value).toEqual(startOnboarding());
  });
});
