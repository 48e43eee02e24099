import { useLayoutEffect } from 'preact/hooks';
import { DeskFrame } from './components/DeskFrame';
import { ToastHost } from './components/Toast';
import { currentPath, replaceRoute } from './router';
import { matchRoute } from './routes';
import { Kit } from './screens/Kit';
import { Activity } from './screens/Activity';
import { FeatureMaps } from './screens/FeatureMaps';
import { LiveSessions } from './screens/LiveSessions';
import { Memory } from './screens/Memory';
import { Overview } from './screens/Overview';
import { Playbooks } from './screens/Playbooks';
import { ProjectDetail } from './screens/ProjectDetail';
import { AddProjectRedirect, ProjectsList, RepairRedirect } from './screens/Projects';
import { Placeholder } from './screens/Placeholder';
import { States } from './screens/States';
import { Shell } from './shell/Shell';
import { SETTINGS_SCREENS } from './screens/settings';
import { Removal } from './screens/removal/Removal';
import { MenuBarPanel } from './screens/panel/MenuBarPanel';
import { Launch } from './screens/onboarding/Launch';
import { SignIn, Verify } from './screens/onboarding/SignIn';
import { Connect } from './screens/onboarding/Connect';
import { AllSet, PickProjects } from './screens/onboarding/PickProjects';
import { Palette } from './screens/search/Palette';

function Screen({ routeKey, match, query }: { routeKey: string; match: NonNullable<ReturnType<typeof matchRoute>>; query: string }) {
  if (routeKey === 'states') return <States />;
  if (routeKey === 'kit') return <Kit />;
  if (routeKey === 'overview') return <Overview />;
  if (routeKey === 'projects') return <ProjectsList />;
  if (routeKey === 'projectDetail') return <ProjectDetail id={match.id} query={query} />;
  if (routeKey === 'repair') return <RepairRedirect id={match.id} />;
  if (routeKey === 'addProject') return <AddProjectRedirect />;
  if (routeKey === 'live') return <LiveSessions />;
  if (routeKey === 'featureMap') return <FeatureMaps />;
  if (routeKey === 'memory') return <Memory />;
  if (routeKey === 'playbooks') return <Playbooks />;
  if (routeKey === 'activity') return <Activity />;
  if (routeKey === 'remove') return <Removal />;
  if (routeKey === 'menuBar') return <MenuBarPanel />;
  if (routeKey === 'palette')
    return (
      <>
        <Overview />
        <Palette />
      </>
    );
  if (routeKey === 'launch') return <Launch />;
  if (routeKey === 'onboarding') return <SignIn />;
  if (routeKey === 'setupVerify') return <Verify />;
  if (routeKey === 'setupConnect') return <Connect />;
  if (routeKey === 'setupProjects') return <PickProjects />;
  if (routeKey === 'setupDone') return <AllSet />;
  const Settings = SETTINGS_SCREENS[routeKey];
  if (Settings) return <Settings />;
  return <Placeholder route={match.route} id={match.id} />;
}

/** The router on the fragment, the toast host and the route table's screens. */
export function App() {
  // A route may carry a query after "?" (as "/projects/…?run=check"); it is not part of the path.
  const [path, query = ''] = currentPath.value.split(/\?(.*)/s, 2);
  const match = matchRoute(path);
  useLayoutEffect(() => {
    if (!match) replaceRoute('/');
  }, [match === null, path]);
  if (!match) return <ToastHost />;
  const screen = <Screen routeKey={match.route.key} match={match} query={query} />;
  return (
    <>
      <DeskFrame>{match.route.inShell ? <Shell>{screen}</Shell> : screen}</DeskFrame>
      <ToastHost />
    </>
  );
}
