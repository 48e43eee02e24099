import { Avatar } from '../components/bits';
import { Icon, type IconName } from '../components/Icon';
import { Timed } from '../components/Timed';
import { relativeAge } from '../lib/helpers';
import type { DashboardProject } from '../lib/types';
import { ActionsMenu } from '../projects/ActionsMenu';
import { currentPath, navigate } from '../router';
import type { DashboardValue } from '../state/dashboard';
import type { ServiceValue } from '../state/service';
import { openGuardedSheet } from '../state/sheets';
import { AccountMenu } from './AccountMenu';
import { ServiceCard } from './ServiceCard';

interface NavItem {
  label: string;
  path: string;
  icon: IconName;
}

const NAV: NavItem[] = [
  { label: 'Overview', path: '/', icon: 'overview' },
  { label: 'Projects', path: '/projects', icon: 'projects' },
  { label: 'Live Sessions', path: '/live', icon: 'live' },
  { label: 'Feature Maps', path: '/maps', icon: 'maps' },
  { label: 'Memory', path: '/memory', icon: 'memory' },
  { label: 'Playbooks', path: '/playbooks', icon: 'playbooks' },
  { label: 'Activity', path: '/activity', icon: 'activity' },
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

function link(path: string) {
  return {
    href: `#${path}`,
    onClick: (e: MouseEvent) => {
      e.preventDefault();
      navigate(path);
    },
  };
}

export function Sidebar({ service, dash }: { service: ServiceValue; dash: DashboardValue }) {
  const path = currentPath.value;
  const data = dash.data;
  const badge = (item: string) => {
    if (!data) return null;
    if (item === '/projects') return <span class="badge">{data.projects.length}</span>;
    if (item === '/live' && data.live.length > 0) return <span class="badge badge-accent">{data.live.length}</span>;
    return null;
  };
  return (
    <aside class="sidebar">
      <div class="sidebar-top">
        <AccountMenu />
        <button type="button" class="icon-btn round" aria-label="Settings" onClick={() => navigate('/settings')}>
          <Icon name="settings" />
        </button>
      </div>
      <nav class="nav" aria-label="Main">
        {NAV.map((item) => {
          const active = isActive(item.path, path);
          return (
            <a class={active ? 'nav-item active' : 'nav-item'} aria-current={active ? 'page' : undefined} {...link(item.path)}>
              <Icon name={item.icon} />
              <span class="nav-label">{item.label}</span>
              {badge(item.path)}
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
