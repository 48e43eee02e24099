import { useLayoutEffect } from 'preact/hooks';
import { DeskFrame } from './components/DeskFrame';
import { ToastHost } from './components/Toast';
import { currentPath, replaceRoute } from './router';
import { ROUTE_SCREENS } from './routeScreens';
import { matchRoute, type RouteMatch } from './routes';
import { Shell } from './shell/Shell';

// One component for every route, so that moving between two paths of one route (two projects'
// pages) keeps the screen and its state, as it does for the screen the route shows.
function Screen({ match, query }: { match: RouteMatch; query: string }) {
  return ROUTE_SCREENS[match.route.key]({ id: match.id, query });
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
  const screen = <Screen match={match} query={query} />;
  return (
    <>
      <DeskFrame>{match.route.inShell ? <Shell>{screen}</Shell> : screen}</DeskFrame>
      <ToastHost />
    </>
  );
}
