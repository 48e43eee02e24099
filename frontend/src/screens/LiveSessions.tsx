// The sessions of the guarded projects, running ones first, with one session's facts beside them.

import { useState } from 'preact/hooks';
import { Icon } from '../components/Icon';
import { ErrorLine } from '../components/bits';
import { SidePanel, useSidePanel, type SidePanelState } from '../components/SidePanel';
import { Timed } from '../components/Timed';
import { sessionDetail, sessionsList } from '../lib/commands';
import { relativeAge } from '../lib/helpers';
import type { DashboardProject, SessionDetail, SessionFeedItem, SessionSummary } from '../lib/types';
import { useReading } from '../lib/useReading';
import { ActionsMenu } from '../projects/ActionsMenu';
import { useDashboardStore } from '../state/dashboard';
import { clockTime } from './format';
import {
  bubbleLabel,
  detailFigures,
  filterSessions,
  groupSessions,
  lengthText,
  pickSession,
  RANGES,
  sessionKey,
  sessionsCaption,
  SHOWN_TOOLS,
  startedText,
  transcriptSize,
  type SessionRange,
} from './liveModel';
import { ProjectAvatar } from '../components/ProjectAvatar';
import './screens.css';

export const SESSIONS_PERIOD_MS = 10000;

/** Reads the list at once and every 10 s for one range; a reply for an older range is dropped. */
function useSessionList(range: SessionRange) {
  // The list of the range before stays shown until the new range's reply.
  const { value: reply, error } = useReading(() => sessionsList(range), [range], { periodMs: SESSIONS_PERIOD_MS, forget: 'nothing' });
  return { reply, error };
}

/**
 * Reads the selected session's detail at once and, while the list says it is live, every 10 s.
 * A new selection or a change of the live flag starts afresh; replies for an earlier one are dropped.
 */
function useSessionDetail(session: SessionSummary | null): { detail: SessionDetail | null; error: string | null } {
  const owner = session === null ? null : `${sessionKey(session)}\0${session.live}`;
  const read = session === null ? null : () => sessionDetail(session.projectPath, session.sessionId);
  const { value: detail, error } = useReading(read, [owner], { periodMs: session?.live ? SESSIONS_PERIOD_MS : undefined });
  return { detail, error };
}

function FeedItem({ item }: { item: SessionFeedItem }) {
  if (item.kind === 'tool') {
    return (
      <div class={item.sidechain ? 'feed-tool side' : 'feed-tool'}>
        <span class="feed-tool-name">{item.tool ?? 'tool'}</span>
        <span class="feed-tool-text mono" title={item.text === '' ? undefined : item.text}>
          {item.text === '' ? '—' : item.text}
        </span>
        {item.time !== null && <span class="feed-time">{clockTime(item.time)}</span>}
      </div>
    );
  }
  const cls = item.kind === 'prompt' ? 'bubble feed-bubble you' : 'bubble feed-bubble claude';
  return (
    <div class={item.sidechain ? `${cls} side` : cls}>
      <div class="bubble-label">{bubbleLabel(item)}</div>
      <div class="bubble-text">{item.text}</div>
    </div>
  );
}

interface RowProps {
  session: SessionSummary;
  selected: boolean;
  listed: DashboardProject | undefined;
  /** The user picks the session with `row`. */
  onSelect: (row: EventTarget) => void;
}

function Row({ session, selected, listed, onSelect }: RowProps) {
  const length = lengthText(session);
  return (
    <div class="session-row">
      <div role="option" tabIndex={0} aria-selected={selected} class="list-row" onClick={(e) => onSelect(e.currentTarget)} onKeyDown={(e) => (e.key === 'Enter' || e.key === ' ') && (e.preventDefault(), onSelect(e.currentTarget))}>
        <ProjectAvatar name={session.projectName} live={session.live} />
        <span class="grow min0">
          <span class="row-name">{session.title ?? 'Untitled session'}</span>
          <span class="row-sub">
            {session.projectName}
            {session.branch && ` · ${session.branch}`}
          </span>
        </span>
        <span class="row-right">
          {session.live ? (
            <span class="tone-live">Live</span>
          ) : (
            <span>
              <Timed text={(now) => relativeAge(session.lastActivity, now)} />
            </span>
          )}
          <span class="mono muted">{[length, transcriptSize(session.bytes)].filter(Boolean).join(' · ')}</span>
        </span>
      </div>
      {listed && (
        <ActionsMenu project={listed} label={`${session.projectName} actions`}>
          <Icon name="more" />
        </ActionsMenu>
      )}
    </div>
  );
}

interface SessionPanelProps {
  session: SessionSummary | null;
  detail: SessionDetail | null;
  error: string | null;
  panel: SidePanelState;
}

function SessionPanel({ session, detail, error, panel }: SessionPanelProps) {
  if (!session) {
    return (
      <SidePanel state={panel} label="Session">
        <p class="muted">Select a session to read it.</p>
      </SidePanel>
    );
  }
  return (
    <SidePanel state={panel} label={`Session: ${session.title ?? session.projectName}`}>
      <header class="panel-head">
        <ProjectAvatar name={session.projectName} live={session.live} size={36} />
        <div class="grow min0">
          <div class="panel-title">{session.projectName}</div>
          <div class="panel-sub">
            {session.live ? <span class="tone-live">Live</span> : <Timed text={(now) => `Ended ${relativeAge(session.lastActivity, now)}`} />}
            {session.branch && ` · ${session.branch}`}
          </div>
        </div>
      </header>
      <div class="chip">
        {session.live && <span class="dot dot-live" aria-hidden="true" />}
        {session.title ?? 'Untitled session'}
      </div>
      <dl class="facts">
        <dt>Started</dt>
        <dd>{startedText(session.startedAt)}</dd>
        <dt>Length</dt>
        <dd>{lengthText(session) ?? '—'}</dd>
        <dt>Prompts · replies · tool calls</dt>
        <dd class="mono">{detailFigures(detail)}</dd>
        <dt>Transcript</dt>
        <dd class="mono">{transcriptSize(session.bytes)}</dd>
      </dl>
      {detail !== null && detail.tools.length > 0 && (
        <div class="tool-tags" role="list" aria-label="Tools used">
          {detail.tools.slice(0, SHOWN_TOOLS).map((t) => (
            <span key={t.name} role="listitem" class="tool-tag" title={`${t.name}: ${t.count}`}>
              {t.name}
              <span class="count">{t.count}</span>
            </span>
          ))}
        </div>
      )}
      {detail?.truncated && <p class="long-note">A long session: this shows its most recent part.</p>}
      {error !== null && <ErrorLine text={error} />}
      {detail === null && error === null && <p class="muted">Reading the transcript…</p>}
      {detail !== null && detail.feed.length === 0 && <p class="muted">No messages yet.</p>}
      {detail !== null && detail.feed.length > 0 && (
        <div class="feed session-feed">
          {detail.feed.map((item, i) => (
            <FeedItem key={i} item={item} />
          ))}
        </div>
      )}
      <p class="panel-foot">
        Read from Claude Code’s transcript{session.live && ' · updates every 10 s'}
      </p>
    </SidePanel>
  );
}

export function LiveSessions() {
  const dash = useDashboardStore();
  const [range, setRange] = useState<SessionRange>(7);
  const [query, setQuery] = useState('');
  const [chosen, setChosen] = useState<string | null>(null);
  const { reply, error } = useSessionList(range);
  const shown = filterSessions(reply ?? [], query);
  const selected = pickSession(shown, chosen);
  const groups = groupSessions(shown);
  const projects = dash.data?.projects;
  const noProjects = projects !== undefined && projects.length === 0;
  const listedOf = (s: SessionSummary) => projects?.find((p) => p.path === s.projectPath);
  const panelSession = noProjects ? null : selected;
  const { detail, error: detailError } = useSessionDetail(panelSession);
  const panel = useSidePanel();

  const rows = (list: SessionSummary[]) =>
    list.map((s) => (
      <Row
        key={sessionKey(s)}
        session={s}
        selected={selected !== null && sessionKey(selected) === sessionKey(s)}
        listed={listedOf(s)}
        onSelect={(row) => {
          setChosen(sessionKey(s));
          panel.show(row);
        }}
      />
    ));

  return (
    <div class="screen-cols">
      <div class="screen-main">
        <header class="page-head">
          <div class="grow">
            <p class="caption">{sessionsCaption(reply, range)}</p>
            <h1 class="screen-title">Live Sessions</h1>
          </div>
          <div class="seg" role="group" aria-label="Time range">
            {RANGES.map((r) => (
              <button type="button" aria-pressed={range === r.days} onClick={() => setRange(r.days)}>
                {r.label}
              </button>
            ))}
          </div>
        </header>
        <label class="search-field">
          <Icon name="search" />
          <input type="search" aria-label="Filter sessions" placeholder="Filter by project, title or branch" value={query} onInput={(e) => setQuery(e.currentTarget.value)} />
        </label>
        {error !== null && (
          <div class="card error-card" role="alert">
            Couldn’t read the sessions: {error}
          </div>
        )}
        {noProjects ? (
          <p class="muted">No projects are guarded yet. Add some from Overview to see their sessions here.</p>
        ) : (
          reply !== null &&
          shown.length === 0 && <p class="muted">{query !== '' ? 'No sessions match.' : 'No Claude Code sessions in your guarded projects in this time.'}</p>
        )}
        {!noProjects && shown.length > 0 && (
          <div class="list" role="listbox" aria-label="Sessions">
            {groups.live.length > 0 && (
              <div role="group" aria-label="Live now">
                <h2 class="label" aria-hidden="true">Live now</h2>
                {rows(groups.live)}
              </div>
            )}
            {groups.recent.length > 0 && (
              <div role="group" aria-label="Recent">
                <h2 class="label" aria-hidden="true">Recent</h2>
                {rows(groups.recent)}
              </div>
            )}
          </div>
        )}
      </div>
      <SessionPanel session={panelSession} detail={detail} error={detailError} panel={panel} />
    </div>
  );
}
