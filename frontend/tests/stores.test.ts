import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { h, options, render, type VNode } from 'preact';
import { App } from '../src/App';
import { Timed } from '../src/components/Timed';
import { nowSecs, relativeAge } from '../src/lib/helpers';
import { startRouter } from '../src/router';
import { createDashboardStore } from '../src/state/dashboard';
import { resetOnboarding, onboarding, startOnboarding, updateOnboarding } from '../src/state/onboarding';
import { createServiceStore } from '../src/state/service';
import { flush, installFakeShell, mountRoot, unmountRoot, type FakeShell } from './fake-shell';
import { dashboardReply, serviceStatus } from './samples';

const status = (port: number) => serviceStatus({ port });
const plugin = { installed: true, version: '0.1.0', enabled: true, error: null };

let fake: FakeShell;
beforeEach(() => {
  vi.useFakeTimers();
  // The periodic reads run on the clock's multiples of their periods: a case starts on one.
  vi.setSystemTime(Math.ceil(Date.now() / 60000) * 60000);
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

// Each wake-up of a page at rest costs more than the calls it makes: the stores' polls, whenever
// each store was first subscribed, come in the same wake-ups.
describe('the stores together', () => {
  it('poll on the same instants, the dashboard on every other one of the service store', async () => {
    const t0 = Date.now();
    const at: Record<string, number[]> = { service_status: [], dashboard: [] };
    fake.answers.service_status = () => (at.service_status.push(Date.now() - t0), status(1));
    fake.answers.pro_plugin_status = () => plugin;
    fake.answers.dashboard = () => (at.dashboard.push(Date.now() - t0), dashboardReply([], { plugin: null, generatedAt: 0 }));
    const service = createServiceStore();
    const dashboard = createDashboardStore();
    await vi.advanceTimersByTimeAsync(1700);
    const leaveService = service.subscribe();
    await vi.advanceTimersByTimeAsync(4400);
    const leaveDashboard = dashboard.subscribe();
    await vi.advanceTimersByTimeAsync(30000);
    expect(at.service_status).toEqual([1700, 5000, 10000, 15000, 20000, 25000, 30000, 35000]);
    expect(at.dashboard).toEqual([6100, 20000, 30000]);
    leaveService();
    leaveDashboard();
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

// The program is left running all day with a screen shown or both windows hidden; the stores go on
// polling then. A poll whose reply says what the last one said (the dashboard's `generatedAt` moves
// on with every reply) is to draw nothing: no component renders, no node of the page changes. The
// page's time stands still here (the timers run), so that the page clock, which draws the ages
// again as time goes by, has nothing to draw.
describe('a poll that brings nothing new', () => {
  const T = Date.UTC(2026, 11, 1, 10, 0, 0) / 1000;
  const project = { path: '/home/sam/app', display: '~/app', name: 'app', git: true, vellomar: true, lastUsed: T - 86400, exists: true, sessionsThisWeek: 3, lastActivity: T - 3 * 3600, live: true };
  const session = { projectPath: project.path, projectName: 'app', sessionId: 's1', title: 'Fix the login', branch: 'main', startedAt: T - 7200, lastActivity: T - 3 * 3600, lastTool: 'Edit', feed: [{ role: 'you', text: 'Fix it', time: T - 7000 }] };
  let root: HTMLElement;
  let hidden = false;

  beforeEach(() => {
    vi.setSystemTime(T * 1000);
    vi.spyOn(Date, 'now').mockReturnValue(T * 1000);
    let generated = T;
    fake.answers.dashboard = () => ({ projects: [project], live: [session], recentSessions: [T - 86400], plugin: plugin, claudeFound: true, generatedAt: generated++ });
    fake.answers.service_status = () => ({ ...status(47821), hooksServed: 4, connected: [{ sessionId: 's1', projectPath: project.path, lastSeen: T - 60 }] });
    fake.answers.pro_plugin_status = () => plugin;
    fake.answers.get_setup = () => ({ complete: true, method: 'email', account: null, guarded: [project.path], openAtLogin: true, completedAt: T - 86400 });
    hidden = false;
    vi.spyOn(document, 'hidden', 'get').mockImplementation(() => hidden);
    root = mountRoot();
  });
  afterEach(() => {
    unmountRoot(root);
    vi.restoreAllMocks();
  });

  it.each([
    ['/', 'shown'],
    ['/', 'hidden'],
    ['/menubar', 'shown'],
    ['/menubar', 'hidden'],
    ['/projects', 'shown'],
    ['/live', 'shown'],
    ['/activity', 'shown'],
    ['/settings/tools', 'shown'],
  ])('on %s, the page %s', async (route, shown) => {
    hidden = shown === 'hidden';
    location.hash = `#${route}`;
    startRouter();
    render(h(App, null), root);
    await vi.advanceTimersByTimeAsync(6000); // the first replies are drawn and the clock has ticked

    let renders: string[] = [];
    const before = options.diffed;
    options.diffed = (vnode: VNode) => {
      if (typeof vnode.type === 'function') renders.push(vnode.type.name);
      before?.(vnode);
    };
    const mutations: MutationRecord[] = [];
    const watch = new MutationObserver((records) => mutations.push(...records));
    watch.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
    fake.calls = [];
    try {
      await vi.advanceTimersByTimeAsync(30000);
      const polled = names();
      // The stores polled as ever: the service store every 5 s, the dashboard's every 10 s.
      expect(polled.filter((n) => n === 'service_status').length).toBeGreaterThanOrEqual(route === '/' || route === '/menubar' || route === '/settings/tools' ? 6 : 0);
      expect(polled.filter((n) => n === 'dashboard').length).toBeGreaterThanOrEqual(route === '/settings/tools' ? 0 : 3);
      expect(renders).toEqual([]);
      watch.takeRecords().forEach((r) => mutations.push(r));
      expect(mutations.map((m) => `${m.type} ${(m.target as Element).className ?? m.target.nodeName}`)).toEqual([]);
    } finally {
      watch.disconnect();
      options.diffed = before;
    }
  });
});

// Since a poll that brings nothing new draws nothing, the ages move on with the page clock: every
// 5 s while the page is visible, not at all while it is hidden, and at once when it shows again.
describe('the page clock', () => {
  let hidden = false;
  let root: HTMLElement;
  let hours = 0;
  beforeEach(() => {
    // Each case an hour later: the clock's time goes on, as it does for a page.
    vi.setSystemTime(Date.now() + ++hours * 3600_000);
    vi.spyOn(document, 'hidden', 'get').mockImplementation(() => hidden);
    root = mountRoot();
  });
  afterEach(() => {
    unmountRoot(root);
    vi.restoreAllMocks();
  });

  it.each([
    ['visible', false, ['just now', '1 min ago', '1 min ago']],
    ['hidden, then shown', true, ['just now', 'just now', '1 min ago']],
  ])('moves an age on while the page is %s', async (_, startHidden, seen) => {
    hidden = startHidden;
    const t = nowSecs() - 50;
    render(h(Timed, { text: (now: number) => relativeAge(t, now) }), root);
    await vi.advanceTimersByTimeAsync(100);
    const texts = [root.textContent];
    await vi.advanceTimersByTimeAsync(15000);
    texts.push(root.textContent);
    hidden = false;
    document.dispatchEvent(new Event('visibilitychange'));
    await vi.advanceTimersByTimeAsync(100);
    texts.push(root.textContent);
    expect(texts).toEqual(seen);
  });
});
