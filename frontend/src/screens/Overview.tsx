// The overview: are the guarded projects ready, what needs the user, what Claude Code is doing
// now and how busy the week was. Everything comes from the dashboard and service stores.

import { useState } from 'preact/hooks';
import { Avatar } from '../components/bits';
import { Icon } from '../components/Icon';
import { Timed } from '../components/Timed';
import { keyHint } from '../lib/mode';
import { elapsed, identity, nowSecs, relativeAge } from '../lib/helpers';
import type { DashboardProject, LiveSession } from '../lib/types';
import { ActionsMenu } from '../projects/ActionsMenu';
import { navigate } from '../router';
import { PLACEHOLDER_IDENTITY } from '../shell/AccountMenu';
import { dashboardStore, useDashboardStore } from '../state/dashboard';
import { clockHour, useNow } from '../state/clock';
import { saveGuardedList } from '../state/guarded';
import { onboarding } from '../state/onboarding';
import { serviceStore, useServiceStore } from '../state/service';
import { openGuardedSheet, openSetupSheet } from '../state/sheets';
import { showToast } from '../state/toast';
import { clockTime } from './format';
import { Glyph } from './Glyph';
import {
  attentionList,
  greeting,
  liveChip,
  readiness,
  shortWeekday,
  statusSentence,
  tiles,
  weekBars,
  type AttentionItem,
} from './overviewModel';
import './screens.css';

/**
 * Takes a missing folder off the guarded list, in turn with every other save of it, and records no
 * activity; a failure leaves it listed and says nothing.
 */
async function removeProject(project: DashboardProject): Promise<void> {
  try {
    await saveGuardedList((list) => list.filter((p) => p !== project.path), { record: false });
  } catch {
    return;
  }
  showToast(`${project.name} is no longer guarded`);
}

function runAction(item: AttentionItem): void {
  switch (item.action) {
    case 'retry':
      void serviceStore.refresh();
      break;
    case 'connect':
      navigate('/welcome/connect');
      break;
    case 'setup':
      openSetupSheet(item.project!);
      break;
    case 'remove':
      void removeProject(item.project!);
      break;
  }
}

function actionLabel(item: AttentionItem): string {
  return item.project ? `${item.label} · ${item.project.name}` : item.label;
}

function SearchLink() {
  return (
    <a
      class="search-link"
      href="#/search"
      onClick={(e) => {
        e.preventDefault();
        navigate('/search');
      }}
    >
      <Icon name="search" />
      <span class="grow">Search projects, agents, or run a command…</span>
      <kbd class="key-hint">{keyHint('K')}</kbd>
    </a>
  );
}

function FeaturedLive({ session, others, projects }: { session: LiveSession; others: LiveSession[]; projects: DashboardProject[] }) {
  const listed = projects.find((p) => p.path === session.projectPath);
  const line = ['Live', session.branch, session.lastTool ? `last ran ${session.lastTool}` : null].filter(Boolean).join(' · ');
  const chip = (now: number) => {
    const since = elapsed(session.startedAt, now);
    return `${session.title ?? 'Untitled session'}${since !== null ? ` · ${since}` : ''}`;
  };
  return (
    <>
      <header class="panel-head">
        <span class="avatar-wrap live">
          <Avatar name={session.projectName} size={36} />
        </span>
        <div class="grow min0">
          <div class="panel-title">{session.projectName}</div>
          <div class="panel-sub">{line}</div>
        </div>
        {listed && (
          <ActionsMenu project={listed} label={`${session.projectName} actions`}>
            <Icon name="more" />
          </ActionsMenu>
        )}
      </header>
      <div class="chip">
        <span class="dot dot-live" aria-hidden="true" />
        <span>
          <Timed text={chip} />
        </span>
      </div>
      <div class="feed">
        {session.feed.length === 0 && <p class="muted">No messages yet.</p>}
        {session.feed.map((item, i) => (
          <div key={i} class={item.role === 'you' ? 'bubble you' : 'bubble claude'}>
            <div class="bubble-label">
              {item.role === 'you' ? 'You' : 'Claude'}
              {item.time !== null && ` · ${clockTime(item.time)}`}
            </div>
            <div class="bubble-text">{item.text}</div>
          </div>
        ))}
      </div>
      {others.map((s) => (
        <a
          key={`${s.projectPath}\0${s.sessionId}`}
          class="row-link"
          href="#/live"
          onClick={(e) => {
            e.preventDefault();
            navigate('/live');
          }}
        >
          <Avatar name={s.projectName} size={26} />
          <span class="grow min0">
            <span class="row-name">{s.projectName}</span>
            <span class="row-sub">
              <Timed text={(now) => `${s.title ?? 'Untitled session'} · ${elapsed(s.startedAt, now) ?? relativeAge(s.lastActivity, now)}`} />
            </span>
          </span>
          <span class="dot dot-live" aria-hidden="true" />
        </a>
      ))}
      <p class="panel-foot">
        <Timed text={(now) => `Read from Claude Code’s transcript · updated ${relativeAge(session.lastActivity, now)}`} />
      </p>
    </>
  );
}

function Recently({ projects }: { projects: DashboardProject[] }) {
  const recent = projects.filter((p) => !p.live && p.lastActivity !== null).slice(0, 4);
  return (
    <>
      <h2 class="panel-title">No live session</h2>
      <p class="muted">Start Claude Code in a guarded project to see it here.</p>
      <h3 class="label">Recently</h3>
      {recent.length === 0 && <p class="muted">No sessions in your guarded projects yet.</p>}
      {recent.map((p) => (
        <div key={p.path} class="row-link">
          <Avatar name={p.name} size={26} />
          <span class="grow min0">
            <span class="row-name">{p.name}</span>
            <span class="row-sub">
              <Timed text={(now) => `${relativeAge(p.lastActivity, now)} · ${p.sessionsThisWeek} this week`} />
            </span>
          </span>
          <ActionsMenu project={p} label={`${p.name} actions`}>
            <Icon name="more" />
          </ActionsMenu>
        </div>
      ))}
    </>
  );
}

/** A project of the glance row; its label tells the last session's age, so it follows the clock. */
function GlanceItem({ project: p, flagged }: { project: DashboardProject; flagged: boolean }) {
  const now = useNow();
  const state = p.live ? 'live' : flagged ? 'attention' : 'calm';
  const said = p.live ? 'live now' : flagged ? 'needs attention' : `last session ${relativeAge(p.lastActivity, now)}`;
  return (
    <div role="listitem" class="glance-item">
      <ActionsMenu project={p} label={`${p.name}: ${said}. Project actions`} class={`glance-btn ring-${state}`}>
        <Avatar name={p.name} size={44} />
      </ActionsMenu>
      <span class="glance-name">{p.name}</span>
    </div>
  );
}

export function Overview() {
  const dash = useDashboardStore();
  const service = useServiceStore();
  const [refreshing, setRefreshing] = useState(false);
  // The date, the greeting and the week's days are drawn again when the hour changes.
  void clockHour.value;
  const data = dash.data;
  const items = attentionList({ data, plugin: dash.plugin, status: service.status, proPlugin: service.proPlugin });
  const account = onboarding.value.account;
  const shortName = account ? identity(account).shortName : PLACEHOLDER_IDENTITY.shortName;
  const now = new Date();
  const projects = data?.projects ?? [];
  const live = data?.live ?? [];
  const flagged = new Set(items.filter((i) => i.project).map((i) => i.project!.path));
  const bars = weekBars(data?.recentSessions ?? [], nowSecs(), shortWeekday);
  const weekTotal = bars.reduce((sum, b) => sum + b.count, 0);

  const refresh = () => {
    setRefreshing(true);
    void dashboardStore.refresh().finally(() => {
      setRefreshing(false);
      showToast('Up to date');
    });
  };

  const empty = data !== null && projects.length === 0;

  return (
    <div class="screen-cols">
      <div class="screen-main">
        <SearchLink />
        <header class="page-head">
          <div class="grow">
            <p class="caption">{now.toLocaleDateString(undefined, { weekday: 'long', day: 'numeric', month: 'long' })}</p>
            <h1 class="screen-title">
              {greeting(now.getHours())}, {shortName}
            </h1>
          </div>
          <button type="button" class="btn" disabled={refreshing} onClick={refresh}>
            <Glyph name="refresh" />
            {refreshing ? 'Refreshing…' : 'Refresh'}
          </button>
          <button type="button" class="btn btn-primary" onClick={openGuardedSheet}>
            <Icon name="plus" />
            Add Project
          </button>
        </header>
        {dash.error !== null && data === null && (
          <div class="card error-card" role="alert">
            Couldn’t read this computer’s projects: {dash.error}
          </div>
        )}
        {empty ? (
          <section class="card hero">
            <h2 class="hero-title">No projects guarded yet.</h2>
            <p class="card-line">Pick the folders Claude Code works in and Pro will show their sessions here.</p>
            <button type="button" class="btn btn-primary" onClick={openGuardedSheet}>
              Pick projects
            </button>
          </section>
        ) : (
          <>
            <div class="glance" role="list" aria-label="Projects at a glance">
              {projects.map((p) => (
                <GlanceItem key={p.path} project={p} flagged={flagged.has(p.path)} />
              ))}
            </div>
            <section class="status-block" aria-label="Status">
              <div class="chip">
                <span class={live.length ? 'dot dot-live' : 'dot dot-checking'} aria-hidden="true" />
                {liveChip(live.length)}
              </div>
              <h2 class="status-heading">{readiness(data, items)}</h2>
              <p class="card-line">{statusSentence(data, items, dash.plugin)}</p>
              {items.length > 0 && (
                <button type="button" class="btn btn-primary" onClick={() => runAction(items[0])}>
                  {actionLabel(items[0])}
                </button>
              )}
            </section>
            <div class="tiles">
              {tiles(data, dash.plugin).map((t) => (
                <div class="tile" key={t.label}>
                  <span class="tile-label">{t.label}</span>
                  <span class="tile-value">{t.value}</span>
                  <span class={`tile-note tone-${t.tone}`}>{t.note}</span>
                </div>
              ))}
            </div>
            <div class="card-pair">
              <section class="card attention" aria-label="Needs attention">
                <div class="card-head">
                  <h2 class="card-title">Needs attention</h2>
                  {items.length > 0 && <span class="badge badge-warn">{items.length}</span>}
                  <span class="grow" />
                  <button type="button" class="link-btn" onClick={openGuardedSheet}>
                    Edit projects
                  </button>
                </div>
                {items.length === 0 ? (
                  <p class="calm-line">
                    <Icon name="check" /> Nothing needs you right now.
                  </p>
                ) : (
                  <ul class="rows">
                    {items.slice(0, 4).map((item) => (
                      <li key={item.key} class="attention-row">
                        {item.project ? (
                          <Avatar name={item.project.name} size={30} />
                        ) : (
                          <span class="avatar" aria-hidden="true" style={{ background: '#55596B', width: '30px', height: '30px' }}>
                            <Icon name="alert" size={14} />
                          </span>
                        )}
                        <span class="grow min0">
                          <span class="row-name">{item.title}</span>
                          <span class="row-sub">{item.detail}</span>
                        </span>
                        <button type="button" class="btn btn-small btn-warn" onClick={() => runAction(item)}>
                          {item.label}
                        </button>
                      </li>
                    ))}
                  </ul>
                )}
              </section>
              <section class="card sessions-card" aria-label="Sessions">
                <div class="card-head">
                  <div class="grow">
                    <h2 class="card-title">Sessions</h2>
                    <p class="row-sub">last 7 days, guarded projects</p>
                  </div>
                  <span class="big-figure">{weekTotal}</span>
                </div>
                <div class="bars" role="img" aria-label={`Sessions per day: ${bars.map((b) => `${b.label} ${b.count}`).join(', ')}`}>
                  {bars.map((b, i) => (
                    <div class="bar-col" key={i}>
                      <span
                        class={b.count === 0 ? 'bar empty' : b.today ? 'bar today' : 'bar'}
                        style={{ height: `${b.height}px` }}
                      />
                      <span class={b.today ? 'bar-label today' : 'bar-label'}>{b.label}</span>
                    </div>
                  ))}
                </div>
              </section>
            </div>
          </>
        )}
      </div>
      <aside class="side-panel" aria-label="Live session">
        {live.length > 0 ? <FeaturedLive session={live[0]} others={live.slice(1)} projects={projects} /> : <Recently projects={projects} />}
      </aside>
    </div>
  );
}
