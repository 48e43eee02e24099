import { useLayoutEffect } from 'preact/hooks';
import { DeskFrame } from './components/DeskFrame';
import { ToastHost } from './components/Toast';
import { currentPath, replaceRoute } from './router';
import { matchRoute } from './routes';
import { Kit } from './screens/Kit';
import { Overview } from './screens/Overview';
import { Placeholder } from './screens/Placeholder';
import { States } from './screens/States';
import { Shell } from './shell/Shell';

function Screen({ routeKey, match }: { routeKey: string; match: NonNullable<ReturnType<typeof matchRoute>> }) {
  if (routeKey === 'states') return <States />;
  if (routeKey === 'kit') return <Kit />;
  if (routeKey === 'overview') return <Overview />;
  return <Placeholder route={match.route} id={match.id} />;
}

/** The router on the fragment, the toast host and the route table's screens. */
export function App() {
  const path = currentPath.value;
  const match = matchRoute(path);
  useLayoutEffect(() => {
    if (!match) replaceRoute('/');
  }, [match === null, path]);
  if (!match) return <ToastHost />;
  const screen = <Screen routeKey={match.route.key} match={match} />;
  return (
    <>
      <DeskFrame>{match.route.inShell ? <Shell>{screen}</Shell> : screen}</DeskFrame>
      <ToastHost />
    </>
  );
}
