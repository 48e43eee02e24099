import type { Route } from '../routes';

/** Stands for a screen that is not built yet: it shows its route's title. */
export function Placeholder({ route, id }: { route: Route; id: string | null }) {
  return (
    <section class="placeholder">
      <h1 class="screen-title">{route.title}</h1>
      {id !== null && <p class="placeholder-id mono">{id}</p>}
    </section>
  );
}
