// The overview's side panel: the live session with its latest messages and the other live ones, or
// the projects worked in recently when nothing is live.

import { Avatar } from '../../components/bits';
import { Icon } from '../../components/Icon';
import { ProjectAvatar } from '../../components/ProjectAvatar';
import { Timed } from '../../components/Timed';
import { elapsed, relativeAge } from '../../lib/helpers';
import type { DashboardProject, LiveSession } from '../../lib/types';
import { ActionsMenu } from '../../projects/ActionsMenu';
import { navigate } from '../../router';
import { clockTime } from '../format';

export function FeaturedLive({ session, others, projects }: { session: LiveSession; others: LiveSession[]; projects: DashboardProject[] }) {
  const listed = projects.find((p) => p.path === session.projectPath);
  const line = ['Live', session.branch, session.lastTool ? `last ran ${session.lastTool}` : null].filter(Boolean).join(' · ');
  const chip = (now: number) => {
    const since = elapsed(session.startedAt, now);
    return `${session.title ?? 'Untitled session'}${since !== null ? ` · ${since}` : ''}`;
  };
  return (
    <>
      <header class="panel-head">
        <ProjectAvatar name={session.projectName} live size={36} />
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
            navigate('live');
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

export function Recently({ projects }: { projects: DashboardProject[] }) {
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
