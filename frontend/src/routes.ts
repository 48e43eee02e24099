// The route table: every screen's path, key, code and title, and whether the main-window shell
// frames it. Routes live in the URL fragment.

export interface Route {
  key: string;
  code: string;
  title: string;
  path: string;
  inShell: boolean;
}

export const ROUTES: readonly Route[] = [
  { path: '/', key: 'overview', code: 'G01', title: 'Overview', inShell: true },
  { path: '/projects', key: 'projects', code: 'G02', title: 'Projects', inShell: true },
  { path: '/projects/:id', key: 'projectDetail', code: 'G03', title: 'Project', inShell: true },
  { path: '/live', key: 'live', code: 'G04', title: 'Live Sessions', inShell: true },
  { path: '/playbooks', key: 'playbooks', code: 'G05', title: 'Playbooks', inShell: true },
  { path: '/maps', key: 'featureMap', code: 'G06', title: 'Feature Maps', inShell: true },
  { path: '/memory', key: 'memory', code: 'G07', title: 'Memory', inShell: true },
  { path: '/launch', key: 'launch', code: 'F00', title: 'Starting', inShell: false },
  { path: '/welcome', key: 'onboarding', code: 'F01', title: 'Sign in', inShell: false },
  { path: '/welcome/verify', key: 'setupVerify', code: 'F02', title: 'Check your email', inShell: false },
  { path: '/welcome/connect', key: 'setupConnect', code: 'F04', title: 'Connect Claude Code', inShell: false },
  { path: '/welcome/projects', key: 'setupProjects', code: 'G08', title: 'Pick projects', inShell: false },
  { path: '/welcome/done', key: 'setupDone', code: 'F05', title: 'All set', inShell: false },
  { path: '/repair/:id', key: 'repair', code: 'G09', title: 'Repair', inShell: true },
  { path: '/add-project', key: 'addProject', code: 'G10', title: 'Add Project', inShell: true },
  { path: '/remove', key: 'remove', code: 'S05', title: 'Remove Vellomar', inShell: true },
  { path: '/search', key: 'palette', code: 'G11', title: 'Search or run', inShell: true },
  { path: '/activity', key: 'activity', code: 'G12', title: 'Activity', inShell: true },
  { path: '/settings', key: 'settingsGeneral', code: 'G13', title: 'Settings · General', inShell: false },
  { path: '/settings/account', key: 'settingsAccount', code: 'S06', title: 'Settings · Account', inShell: false },
  { path: '/settings/tools', key: 'settingsTools', code: 'S01', title: 'Settings · Tools', inShell: false },
  { path: '/settings/updates', key: 'settingsUpdates', code: 'S02', title: 'Settings · Updates', inShell: false },
  { path: '/settings/privacy', key: 'settingsPrivacy', code: 'S03', title: 'Settings · Privacy', inShell: false },
  { path: '/settings/advanced', key: 'settingsAdvanced', code: 'S04', title: 'Settings · Advanced', inShell: false },
  { path: '/menubar', key: 'menuBar', code: 'G15', title: 'Menu bar extra', inShell: false },
  { path: '/states', key: 'states', code: 'G16', title: 'States', inShell: false },
  { path: '/kit', key: 'kit', code: 'KIT', title: 'Components', inShell: false },
];

export function routeByKey(key: string): Route {
  const route = ROUTES.find((r) => r.key === key);
  if (!route) throw new Error(`no route ${key}`);
  return route;
}

/** The path of a route; a `:id` segment takes the URL-encoded value (a "/" becomes %2F). */
export function buildPath(key: string, id?: string): string {
  const { path } = routeByKey(key);
  return path.replace(':id', encodeURIComponent(id ?? ''));
}

export interface RouteMatch {
  route: Route;
  id: string | null;
}

/** The route a path names, with its decoded `:id`; null when none matches (or the id is malformed). */
export function matchRoute(path: string): RouteMatch | null {
  const segments = path.split('/');
  for (const route of ROUTES) {
    const pattern = route.path.split('/');
    if (pattern.length !== segments.length) continue;
    let id: string | null = null;
    let ok = true;
    for (let i = 0; i < pattern.length && ok; i++) {
      if (pattern[i] === ':id') {
        if (segments[i] === '') ok = false;
        else {
          try {
            id = decodeURIComponent(segments[i]);
          } catch {
            ok = false;
          }
        }
      } else if (pattern[i] !== segments[i]) ok = false;
    }
    if (ok) return { route, id };
  }
  return null;
}
