import { Avatar } from '../components/bits';
import { Icon, type IconName } from '../components/Icon';
import { Timed } from '../components/Timed';
import { relativeAge } from '../lib/helpers';
import type { DashboardProject } from '../lib/types';
import { ActionsMenu } from '../projects/ActionsMenu';
import { currentPath, navigate } from '../router';
import { buildPath, type RouteKey } from '../routes';
import type { DashboardValue } from '../state/dashboard';
import type { ServiceValue } from '../state/service';
import { openGuardedSheet } from '../state/sheets';
import { AccountMenu } from './AccountMenu';
import { ServiceCard } from './ServiceCard';

interface NavItem {
  label: string;
  key: RouteKey;
  icon: IconName;
}

const NAV: NavItem[] = [
  { label: 'Overview', key: 'overview', icon: 'overview' },
  { label: 'Projects', key: 'projects', icon: 'projects' },
  { label: 'Live Sessions', key: 'live', icon: 'live' },
  { label: 'Feature Maps', key: 'featureMap', icon: 'maps' },
  { label: 'Memory', key: 'memory', icon: 'memory' },
  { label: 'Playbooks', key: 'playbooks', icon: 'playbooks' },
  { label: 'Activity', key: 'activity', icon: 'activity' },
];

/** "Overview" is active on "/" alone; the others also on their sub-paths. */
export function isActive(item: string, path: string): boolean {
  if (item === '/') return path === '/';
  return path === item || path.startsWith(`${item}/`);
}

function projectStatus(p: DashboardProject, now: number): string {
  if (p.live) return 'Live now';
  if (p.exists) return `Last session ${relativeAge(p.lastActivity, now)}`;
  return 'Folder missing';
}

function projectDot(p: DashboardProject): string | null {
  if (p.live) return 'dot-live';
  if (!p.exists || !p.vellomar) return 'dot-warn';
  return null;
}

function link(key: RouteKey) {
  return {
    href: `#${buildPath(key)}`,
    onClick: (e: MouseEvent) => {
      e.preventDefault();
      navigate(key);
    },
  };
}

export function Sidebar({ service, dash }: { service: ServiceValue; dash: DashboardValue }) {
  const path = currentPath.value;
  const data = dash.data;
  const badge = (item: RouteKey) => {
    if (!data) return null;
    if (item === 'projects') return <span class="badge">{data.projects.length}</span>;
    if (item === 'live' && data.live.length > 0) return <span class="badge badge-accent">{data.live.length}</span>;
    return null;
  };
  return (
    <aside class="sidebar">
      <div class="sidebar-top">
        <AccountMenu />
        <button type="button" class="icon-btn round" aria-label="Settings" onClick={() => navigate('settingsGeneral')}>
          <Icon name="settings" />
        </button>
      </div>
      <nav class="nav" aria-label="Main">
        {NAV.map((item) => {
          const active = isActive(buildPath(item.key), path);
          return (
            <a class={active ? 'nav-item active' : 'nav-item'} aria-current={active ? 'page' : undefined} {...link(item.key)}>
              <Icon name={item.icon} />
              <span class="nav-label">{item.label}</span>
              {badge(item.key)}
            </a>
          );
        })}
      </nav>
      <div class="recent-head">
        <h3>Recent projects</h3>
        <button type="button" class="icon-btn" aria-label="Edit guarded projects" onClick={openGuardedSheet}>
          <Icon name="plus" />
        </button>
      </div>
      <ul class="recent">
        {data?.projects.slice(0, 4).map((p) => {
          const dot = projectDot(p);
          return (
            <li class="recent-row" key={p.path} title={p.display}>
              <Avatar name={p.name} size={26} />
              <span class="recent-text">
                <span class="recent-name">{p.name}</span>
                <span class="recent-status">
                  <Timed text={(now) => projectStatus(p, now)} />
                </span>
              </span>
              {dot && <span class={`dot ${dot}`} aria-hidden="true" />}
              <ActionsMenu project={p} label={`${p.name} actions`}>
                <Icon name="more" />
              </ActionsMenu>
            </li>
          );
        })}
        {data && data.projects.length === 0 && (
          <li>
            <button type="button" class="row-btn" onClick={openGuardedSheet}>
              Pick the projects to guard…
            </button>
          </li>
        )}
      </ul>
      <span class="grow" />
      <ServiceCard service={service} />
    </aside>
  );
}
