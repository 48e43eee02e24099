// The screen each route of the table shows. Only the app's root imports this module, so a screen
// that names a route (through `routes.ts`) never imports the screens back.

import type { JSX } from 'preact';
import type { RouteKey } from './routes';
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

export const ROUTE_SCREENS: Record<RouteKey, (props: ScreenProps) => JSX.Element> = {
  overview: () => <Overview />,
  projects: () => <ProjectsList />,
  projectDetail: ({ id, query }) => <ProjectDetail id={id} query={query} />,
  live: () => <LiveSessions />,
  playbooks: () => <Playbooks />,
  featureMap: () => <FeatureMaps />,
  memory: () => <Memory />,
  launch: () => <Launch />,
  onboarding: () => <SignIn />,
  setupVerify: () => <Verify />,
  setupConnect: () => <Connect />,
  setupProjects: () => <PickProjects />,
  setupDone: () => <AllSet />,
  repair: ({ id }) => <RepairRedirect id={id} />,
  addProject: () => <AddProjectRedirect />,
  remove: () => <Removal />,
  // The palette lies over the overview.
  palette: () => (
    <>
      <Overview />
      <Palette />
    </>
  ),
  activity: () => <Activity />,
  settingsGeneral: () => <GeneralSettings />,
  settingsAccount: () => <AccountSettings />,
  settingsTools: () => <ToolsSettings />,
  settingsUpdates: () => <UpdatesSettings />,
  settingsPrivacy: () => <PrivacySettings />,
  settingsAdvanced: () => <AdvancedSettings />,
  menuBar: () => <MenuBarPanel />,
  states: () => <States />,
  kit: () => <Kit />,
};
