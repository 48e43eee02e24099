// A timeline of what happened on this computer: sessions, Vellomar's own actions, account events.

import { useState } from 'preact/hooks';
import { Avatar, Pill } from '../components/bits';
import { Icon } from '../components/Icon';
import { SidePanel, useSidePanel } from '../components/SidePanel';
import { activityList } from '../lib/commands';
import type { ActivityItem, DashboardProject } from '../lib/types';
import { useReading } from '../lib/useReading';
import { ActionsMenu } from '../projects/ActionsMenu';
import { navigate } from '../router';
import { useNow } from '../state/clock';
import { useDashboardStore } from '../state/dashboard';
import { showToast } from '../state/toast';
import {
  CATEGORY_LABELS,
  eventTitle,
  exportText,
  filterEvents,
  groupByDay,
  pickEvent,
  tallies,
  type ActivityRange,
  type ActivityTab,
} from './activityModel';
import { clockTime, dayLabel, duration } from './format';
import { Glyph } from './Glyph';
import './screens.css';

export const ACTIVITY_PERIOD_MS = 30000;
export const EXPORT_NAME = 'vellomar-activity.json';

const TABS: { tab: ActivityTab; label: string }[] = [
  { tab: 'all', label: 'All' },
  { tab: 'sessions', label: 'Sessions' },
  { tab: 'vellomar', label: 'Vellomar' },
  { tab: 'account', label: 'Account' },
];
const RANGES: ActivityRange[] = [7, 30, 90];

function EventIcon({ event, size = 30 }: { event: ActivityItem; size?: number }) {
  if (event.projectName && event.category !== 'account') {
    return (
      <span class={event.live ? 'avatar-wrap live' : 'avatar-wrap'}>
        <Avatar name={event.projectName} size={size} />
      </span>
    );
  }
  const glyph = event.category === 'sessions' ? 'bolt' : event.category === 'vellomar' ? 'logo' : 'lock';
  return (
    <span class="glyph-badge" style={{ width: `${size}px`, height: `${size}px` }} aria-hidden="true">
      <Glyph name={glyph} size={Math.round(size * 0.5)} />
    </span>
  );
}

/** Offers the events as a JSON file to download. */
function download(events: ActivityItem[]): void {
  const url = URL.createObjectURL(new Blob([exportText(events)], { type: 'application/json' }));
  const a = document.createElement('a');
  a.href = url;
  a.download = EXPORT_NAME;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

function EventPanel({ event, projects }: { event: ActivityItem | null; projects: DashboardProject[] | undefined }) {
  if (!event) {
    return (
      <div class="panel-body">
        <p class="muted">Select an event to see its details.</p>
      </div>
    );
  }
  const now = useNow(); // the day labels and running times follow the clock
  const title = eventTitle(event);
  const listed = event.projectPath !== null ? projects?.find((p) => p.path === event.projectPath) : undefined;
  const gone = event.projectPath !== null && projects !== undefined && !listed;
  const facts: [string, string, boolean?][] = [];
  if (event.projectName) facts.push(['Project', event.projectName]);
  if (event.title) facts.push(['Session', event.title]);
  if (event.startedAt !== null) {
    facts.push(['Started', `${dayLabel(event.startedAt, now)} · ${clockTime(event.startedAt)}`]);
    if (event.live) facts.push(['Running', `for ${duration(event.startedAt, now)}`]);
    else if (event.endedAt !== null) facts.push(['Ended', `${clockTime(event.endedAt)} · ${duration(event.startedAt, event.endedAt)}`]);
  }
  if (event.category !== 'sessions' && event.detail !== '') facts.push(['Details', event.detail]);
  if (event.sessionId) facts.push(['Transcript', event.sessionId, true]);
  return (
    <div class="panel-body">
      <header class="panel-head">
        <EventIcon event={event} size={40} />
        <div class="grow min0">
          <div class="panel-title">{title}</div>
          <div class="panel-sub">
            {CATEGORY_LABELS[event.category]} · {dayLabel(event.time, now).toLowerCase()} {clockTime(event.time)}
          </div>
        </div>
        {listed && (
          <ActionsMenu project={listed} label={`${listed.name} actions`}>
            <Icon name="more" />
          </ActionsMenu>
        )}
      </header>
      <dl class="facts">
        {facts.map(([label, value, mono]) => (
          <>
            <dt>{label}</dt>
            <dd class={mono ? 'mono' : undefined}>{value}</dd>
          </>
        ))}
      </dl>
      <div class="row-actions start">
        {event.projectPath !== null && (
          <button type="button" class="btn btn-small" onClick={() => navigate('projectDetail', event.projectPath!)}>
            Project details
          </button>
        )}
        {event.live && (
          <button type="button" class="btn btn-small" onClick={() => navigate('live')}>
            Live Sessions
          </button>
        )}
      </div>
      {gone && <p class="muted">This project is no longer guarded.</p>}
    </div>
  );
}

export function Activity() {
  const dash = useDashboardStore();
  const [range, setRange] = useState<ActivityRange>(7);
  const [tab, setTab] = useState<ActivityTab>('all');
  const [query, setQuery] = useState('');
  const [chosen, setChosen] = useState<string | null>(null);
  // Another range shows no events until its reply, but a failed read's message stays until then.
  const activity = useReading(() => activityList(range), [range], { periodMs: ACTIVITY_PERIOD_MS, forget: 'value' });
  const { value: items, error } = activity;

  const reading = items === null && error === null;
  const all = items ?? [];
  const shown = filterEvents(all, tab, query);
  const selected = pickEvent(shown, chosen);
  const now = useNow(); // the day labels and running times follow the clock
  const counts = tallies(all);
  const panel = useSidePanel();

  const refresh = () => void activity.refresh().then(() => showToast('Up to date'));
  const exportShown = () => {
    download(shown);
    showToast(`Exported ${shown.length} ${shown.length === 1 ? 'event' : 'events'}`);
  };

  return (
    <div class="screen-cols">
      <div class="screen-main">
        <label class="search-field">
          <Icon name="search" />
          <input type="search" aria-label="Search activity" placeholder="Search activity" value={query} onInput={(e) => setQuery(e.currentTarget.value)} />
        </label>
        <header class="page-head">
          <div class="grow">
            <p class="caption">{items === null ? 'Loading…' : `${shown.length} ${shown.length === 1 ? 'event' : 'events'} · last ${range} days · this computer`}</p>
            <h1 class="screen-title">Activity</h1>
          </div>
          <button type="button" class="btn" onClick={refresh}>
            <Glyph name="refresh" /> Refresh
          </button>
          <button type="button" class="btn" disabled={shown.length === 0} onClick={exportShown}>
            Export…
          </button>
        </header>
        <div class="controls">
          <div class="seg" role="tablist" aria-label="Filter activity">
            {TABS.map((t) => (
              <button type="button" role="tab" aria-selected={tab === t.tab} onClick={() => setTab(t.tab)}>
                {t.label}
              </button>
            ))}
          </div>
          <div class="seg" role="group" aria-label="Time range">
            {RANGES.map((r) => (
              <button type="button" aria-pressed={range === r} onClick={() => setRange(r)}>
                {r} days
              </button>
            ))}
          </div>
        </div>
        <section class="card wide-card" aria-label="Timeline" aria-busy={reading}>
          {error !== null && (
            <p class="error-line" role="alert">
              <Icon name="alert" />
              <span>Couldn’t read the activity: {error}</span>
            </p>
          )}
          {reading && <p class="muted">Reading sessions and the activity log…</p>}
          {items !== null && items.length === 0 && <p class="muted">Nothing in the last {range} days.</p>}
          {items !== null && items.length > 0 && shown.length === 0 && <p class="muted">Nothing matches.</p>}
          {groupByDay(shown, now).map((group, i) => (
            <div class="store-notes" key={i}>
              <h2 class="day-head">{group.label}</h2>
              {group.events.map((e) => (
                <button
                  type="button"
                  key={e.id}
                  class="list-row"
                  aria-pressed={selected?.id === e.id}
                  onClick={(click) => {
                    setChosen(e.id);
                    panel.show(click.currentTarget);
                  }}
                >
                  <EventIcon event={e} />
                  <span class="grow min0">
                    <span class="row-name">{eventTitle(e)}</span>
                    {e.detail !== '' && <span class="row-sub">{e.detail}</span>}
                  </span>
                  {e.live && <Pill tone="ok">Live</Pill>}
                  <span class="event-time">{clockTime(e.time)}</span>
                </button>
              ))}
            </div>
          ))}
        </section>
      </div>
      <SidePanel state={panel} label={selected ? `Event: ${eventTitle(selected)}` : 'Event'}>
        <EventPanel event={selected} projects={dash.data?.projects} />
        <h3 class="label">Last {range} days</h3>
        <div class="tally">
          <div>
            <strong>{counts.sessions}</strong> sessions
          </div>
          <div>
            <strong>{counts.projects}</strong> projects
          </div>
          <div>
            <strong>{counts.actions}</strong> Vellomar actions
          </div>
        </div>
        <div class="lock-note">
          <Glyph name="lock" />
          <div>
            <div class="row-name">Stays on this computer</div>
            <div>Sessions are read from Claude Code’s own transcripts. Vellomar Pro’s actions are kept in activity.jsonl in its settings folder.</div>
          </div>
        </div>
      </SidePanel>
    </div>
  );
}
