// The route table: every screen's path, key and title, whether the main-window shell frames it,
// the screen it shows and, for the settings window, the section it lists. Routes live in the URL
// fragment. The screens are named through functions so that a screen may import this table (for
// `buildPath`) without a cycle reaching a component before its module has run.

import type { JSX } from 'preact';
import { Activity } from './screens/Activity';
import { FeatureMaps } from './screens/FeatureMaps';
import { Kit } from './screens/Kit';
import { LiveSessions } from './screens/LiveSessions';
import { Memory } from './screens/Memory';
import { Overview } from './screens/Overview';
import { Playbooks } from './screens/Playbooks';
import { ProjectDetail } from './screens/ProjectDetail';
import { AddProjectRedirect, ProjectsList, RepairRedirect } from './screens/Projects';
import { States } from './screens/States';
import { AccountSettings } from './screens/settings/AccountSettings';
import { AdvancedSettings } from './screens/settings/AdvancedSettings';
import { GeneralSettings, PrivacySettings } from './screens/settings/General';
import { ToolsSettings, UpdatesSettings } from './screens/settings/ToolsSettings';
import { Removal } from './screens/removal/Removal';
import { MenuBarPanel } from './screens/panel/MenuBarPanel';
import { Launch } from './screens/onboarding/Launch';
import { SignIn } from './screens/onboarding/SignIn';
import { Verify } from './screens/onboarding/Verify';
import { Connect } from './screens/onboarding/Connect';
import { AllSet, PickProjects } from './screens/onboarding/PickProjects';
import { Palette } from './screens/search/Palette';

/** What a screen is handed: the route's decoded `:id` and the query after "?". */
export interface ScreenProps {
  id: string | null;
  query: string;
}

/** A settings section's entry in the settings window's list. */
export interface SettingsSection {
  label: string;
  colour: string;
  glyph: string;
}

export interface Route {
  key: string;
  title: string;
  path: string;
  inShell: boolean;
  screen: (props: ScreenProps) => JSX.Element;
  section?: SettingsSection;
}

export const ROUTES: readonly Route[] = [
  { path: '/', key: 'overview', title: 'Overview', inShell: true, screen: () => <Overview /> },
  { path: '/projects', key: 'projects', title: 'Projects', inShell: true, screen: () => <ProjectsList /> },
  { path: '/projects/:id', key: 'projectDetail', title: 'Project', inShell: true, screen: ({ id, query }) => <ProjectDetail id={id} query={query} /> },
  { path: '/live', key: 'live', title: 'Live Sessions', inShell: true, screen: () => <LiveSessions /> },
  { path: '/playbooks', key: 'playbooks', title: 'Playbooks', inShell: true, screen: () => <Playbooks /> },
  { path: '/maps', key: 'featureMap', title: 'Feature Maps', inShell: true, screen: () => <FeatureMaps /> },
  { path: '/memory', key: 'memory', title: 'Memory', inShell: true, screen: () => <Memory /> },
  { path: '/launch', key: 'launch', title: 'Starting', inShell: false, screen: () => <Launch /> },
  { path: '/welcome', key: 'onboarding', title: 'Sign in', inShell: false, screen: () => <SignIn /> },
  { path: '/welcome/verify', key: 'setupVerify', title: 'Check your email', inShell: false, screen: () => <Verify /> },
  { path: '/welcome/connect', key: 'setupConnect', title: 'Connect Claude Code', inShell: false, screen: () => <Connect /> },
  { path: '/welcome/projects', key: 'setupProjects', title: 'Pick projects', inShell: false, screen: () => <PickProjects /> },
  { path: '/welcome/done', key: 'setupDone', title: 'All set', inShell: false, screen: () => <AllSet /> },
  { path: '/repair/:id', key: 'repair', title: 'Repair', inShell: true, screen: ({ id }) => <RepairRedirect id={id} /> },
  { path: '/add-project', key: 'addProject', title: 'Add Project', inShell: true, screen: () => <AddProjectRedirect /> },
  { path: '/remove', key: 'remove', title: 'Remove Vellomar', inShell: true, screen: () => <Removal /> },
  // The palette lies over the overview.
  { path: '/search', key: 'palette', title: 'Search or run', inShell: true, screen: () => <><Overview /><Palette /></> },
  { path: '/activity', key: 'activity', title: 'Activity', inShell: true, screen: () => <Activity /> },
  { path: '/settings', key: 'settingsGeneral', title: 'Settings · General', inShell: false, screen: () => <GeneralSettings />, section: { label: 'General', colour: '#55596B', glyph: 'cog' } },
  { path: '/settings/account', key: 'settingsAccount', title: 'Settings · Account', inShell: false, screen: () => <AccountSettings />, section: { label: 'Account', colour: '#2F7BF6', glyph: 'person' } },
  { path: '/settings/tools', key: 'settingsTools', title: 'Settings · Tools', inShell: false, screen: () => <ToolsSettings />, section: { label: 'Tools', colour: '#1FA58F', glyph: 'terminal' } },
  { path: '/settings/updates', key: 'settingsUpdates', title: 'Settings · Updates', inShell: false, screen: () => <UpdatesSettings />, section: { label: 'Updates', colour: '#34C759', glyph: 'download' } },
  { path: '/settings/privacy', key: 'settingsPrivacy', title: 'Settings · Privacy', inShell: false, screen: () => <PrivacySettings />, section: { label: 'Privacy', colour: '#D9558F', glyph: 'shield' } },
  { path: '/settings/advanced', key: 'settingsAdvanced', title: 'Settings · Advanced', inShell: false, screen: () => <AdvancedSettings />, section: { label: 'Advanced', colour: '#E0962A', glyph: 'tune' } },
  { path: '/menubar', key: 'menuBar', title: 'Menu bar extra', inShell: false, screen: () => <MenuBarPanel /> },
  { path: '/states', key: 'states', title: 'States', inShell: false, screen: () => <States /> },
  { path: '/kit', key: 'kit', title: 'Components', inShell: false, screen: () => <Kit /> },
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

/** The settings window's sections, in the table's order. */
export function settingsSections(): readonly (Route & { section: SettingsSection })[] {
  return ROUTES.filter((r): r is Route & { section: SettingsSection } => r.section !== undefined);
}
