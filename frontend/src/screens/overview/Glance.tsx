// The search link at the top of the overview and its row of projects at a glance.

import { Avatar } from '../../components/bits';
import { Icon } from '../../components/Icon';
import { keyHint } from '../../lib/mode';
import { relativeAge } from '../../lib/helpers';
import type { DashboardProject } from '../../lib/types';
import { ActionsMenu } from '../../projects/ActionsMenu';
import { navigate } from '../../router';
import { useNow } from '../../state/clock';

export function SearchLink() {
  return (
    <a
      class="search-link"
      href="#/search"
      onClick={(e) => {
        e.preventDefault();
        navigate('palette');
      }}
    >
      <Icon name="search" />
      <span class="grow">Search projects, agents, or run a command…</span>
      <kbd class="key-hint">{keyHint('K')}</kbd>
    </a>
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

export function GlanceRow({ projects, flagged }: { projects: DashboardProject[]; flagged: Set<string> }) {
  return (
    <div class="glance" role="list" aria-label="Projects at a glance">
      {projects.map((p) => (
        <GlanceItem key={p.path} project={p} flagged={flagged.has(p.path)} />
      ))}
    </div>
  );
}
