// The route table: every route's path, key and title, whether the main-window shell frames it and,
// for the settings window, the section it lists. Routes live in the URL fragment. This module names
// no screen, so that any screen may import it; the screen each route shows is in `routeScreens.tsx`,
// which only the app's root imports.

/** A settings section's entry in the settings window's list. */
export interface SettingsSection {
  label: string;
  colour: string;
  glyph: string;
}

interface RouteEntry {
  key: string;
  title: string;
  path: string;
  inShell: boolean;
  section?: SettingsSection;
}

const TABLE = [
  { path: '/', key: 'overview', title: 'Overview', inShell: true },
  { path: '/projects', key: 'projects', title: 'Projects', inShell: true },
  { path: '/projects/:id', key: 'projectDetail', title: 'Project', inShell: true },
  { path: '/live', key: 'live', title: 'Live Sessions', inShell: true },
  { path: '/playbooks', key: 'playbooks', title: 'Playbooks', inShell: true },
  { path: '/maps', key: 'featureMap', title: 'Feature Maps', inShell: true },
  { path: '/memory', key: 'memory', title: 'Memory', inShell: true },
  { path: '/launch', key: 'launch', title: 'Starting', inShell: false },
  { path: '/welcome', key: 'onboarding', title: 'Sign in', inShell: false },
  { path: '/welcome/verify', key: 'setupVerify', title: 'Check your email', inShell: false },
  { path: '/welcome/connect', key: 'setupConnect', title: 'Connect Claude Code', inShell: false },
  { path: '/welcome/projects', key: 'setupProjects', title: 'Pick projects', inShell: false },
  { path: '/welcome/done', key: 'setupDone', title: 'All set', inShell: false },
  { path: '/repair/:id', key: 'repair', title: 'Repair', inShell: true },
  { path: '/add-project', key: 'addProject', title: 'Add Project', inShell: true },
  { path: '/remove', key: 'remove', title: 'Remove Vellomar', inShell: true },
  { path: '/search', key: 'palette', title: 'Search or run', inShell: true },
  { path: '/activity', key: 'activity', title: 'Activity', inShell: true },
  { path: '/settings', key: 'settingsGeneral', title: 'Settings · General', inShell: false, section: { label: 'General', colour: '#55596B', glyph: 'cog' } },
  { path: '/settings/account', key: 'settingsAccount', title: 'Settings · Account', inShell: false, section: { label: 'Account', colour: '#2F7BF6', glyph: 'person' } },
  { path: '/settings/tools', key: 'settingsTools', title: 'Settings · Tools', inShell: false, section: { label: 'Tools', colour: '#1FA58F', glyph: 'terminal' } },
  { path: '/settings/updates', key: 'settingsUpdates', title: 'Settings · Updates', inShell: false, section: { label: 'Updates', colour: '#34C759', glyph: 'download' } },
  { path: '/settings/privacy', key: 'settingsPrivacy', title: 'Settings · Privacy', inShell: false, section: { label: 'Privacy', colour: '#D9558F', glyph: 'shield' } },
  { path: '/settings/advanced', key: 'settingsAdvanced', title: 'Settings · Advanced', inShell: false, section: { label: 'Advanced', colour: '#E0962A', glyph: 'tune' } },
  { path: '/menubar', key: 'menuBar', title: 'Menu bar extra', inShell: false },
  { path: '/states', key: 'states', title: 'States', inShell: false },
  { path: '/kit', key: 'kit', title: 'Components', inShell: false },
] as const satisfies readonly RouteEntry[];

export type RouteKey = (typeof TABLE)[number]['key'];

export interface Route extends RouteEntry {
  key: RouteKey;
}

export const ROUTES: readonly Route[] = TABLE;

// A route's path as an address: its `:id` segment stands for any text.
type AddressOf<P extends string> = P extends `${infer Head}:id${infer Tail}` ? `${Head}${string}${Tail}` : P;

/** The path of a route in the table, which the type system checks a written path against. */
export type RoutePath = AddressOf<(typeof TABLE)[number]['path']>;

/** A route's path, perhaps with a query after "?" (as "/projects/…?run=check"). */
export type RouteAddress = RoutePath | `${RoutePath}?${string}`;

export function routeByKey(key: RouteKey): Route {
  const route = ROUTES.find((r) => r.key === key);
  if (!route) throw new Error(`no route ${key}`);
  return route;
}

/** The path of a route; a `:id` segment takes the URL-encoded value (a "/" becomes %2F). */
export function buildPath(key: RouteKey, id?: string): RoutePath {
  const { path } = routeByKey(key);
  return path.replace(':id', encodeURIComponent(id ?? '')) as RoutePath;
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

/** The settings window's sections, in the table's order. */
export function settingsSections(): readonly (Route & { section: SettingsSection })[] {
  return ROUTES.filter((r): r is Route & { section: SettingsSection } => r.section !== undefined);
}
