// A small router on the URL fragment: "#/projects" is the path "/projects".

import { signal } from '@preact/signals';
import { buildPath, type RouteAddress, type RouteKey } from './routes';

function pathOfHash(): string {
  const hash = location.hash;
  return hash.startsWith('#') ? hash.slice(1) || '/' : '/';
}

export const currentPath = signal<string>(typeof location === 'undefined' ? '/' : pathOfHash());

let started = false;

/** Follows the fragment from now on; a page without one starts at the program's start route ("#/launch"). */
export function startRouter(): void {
  if (!location.hash) location.hash = __START_ROUTE__;
  currentPath.value = pathOfHash();
  if (started) return;
  started = true;
  window.addEventListener('hashchange', () => {
    currentPath.value = pathOfHash();
  });
}

/** The page's own moves carry this in their history entry; an address set from outside does not. */
export const PAGE_STATE = { vellomarPage: true };

/** Moves to a route of the table, with a new history entry; `id` fills a route's `:id` segment. */
export function navigate(key: RouteKey, id?: string): void {
  const path = buildPath(key, id);
  if (pathOfHash() !== path || !location.hash) history.pushState(PAGE_STATE, '', `#${path}`);
  currentPath.value = path;
}

/** Whether the current history entry came from the page's own navigation. */
export function cameFromPage(): boolean {
  return (history.state as { vellomarPage?: unknown } | null)?.vellomarPage === true;
}

/** Replaces the current route without a new history entry. */
export function replaceRoute(path: RouteAddress): void {
  history.replaceState(history.state, '', `#${path}`);
  currentPath.value = path;
}
