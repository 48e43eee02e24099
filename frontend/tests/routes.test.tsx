import { afterEach, describe, expect, it } from 'vitest';
import { render } from 'preact';
import { buildPath, matchRoute, ROUTES, type RouteKey } from '../src/routes';
import { App } from '../src/App';
import { currentPath, startRouter } from '../src/router';
import { mountRoot, unmountRoot, until, usePreviewMode } from './fake-shell';

describe('route table', () => {
  it('has one entry per path and key', () => {
    expect(new Set(ROUTES.map((r) => r.path)).size).toBe(ROUTES.length);
    expect(new Set(ROUTES.map((r) => r.key)).size).toBe(ROUTES.length);
  });

  it.each<[RouteKey, string, string]>([
    ['projectDetail', '/Users/sam/code/my app', '/projects/%2FUsers%2Fsam%2Fcode%2Fmy%20app'],
    ['repair', '/srv/a%b', '/repair/%2Fsrv%2Fa%25b'],
    ['repair', '/srv/x#y?z', '/repair/%2Fsrv%2Fx%23y%3Fz'],
  ])('%s of %j is %s and decodes back', (key, id, path) => {
    expect(buildPath(key, id)).toBe(path);
    const match = matchRoute(path);
    expect(match?.route.key).toBe(key);
    expect(match?.id).toBe(id);
  });

  it.each([
    ['/', 'overview'],
    ['/settings/account', 'settingsAccount'],
    ['/welcome/verify', 'setupVerify'],
    ['/kit', 'kit'],
  ])('%s is %s', (path, key) => {
    expect(matchRoute(path)?.route.key).toBe(key);
  });

  it.each(['/nowhere', '/projects/', '/projects/a/b', '', '/Projects', '/projects/%E0%A4%A', '/repair/%'])(
    '%j matches no route',
    (path) => {
      expect(matchRoute(path)).toBeNull();
    },
  );
});

describe('routing of the page', () => {
  let root: HTMLElement | null = null;
  afterEach(() => {
    if (root) unmountRoot(root);
    root = null;
  });

  it.each(['#/nowhere', '#/projects/%E0%A4%A'])('replaces %s by "/" without crashing', async (hash) => {
    usePreviewMode();
    location.hash = hash;
    startRouter();
    root = mountRoot();
    render(<App />, root);
    await until(() => {
      expect(currentPath.value).toBe('/');
      expect(location.hash).toBe('#/');
      expect(root!.querySelector('.screen-title')?.textContent).toMatch(/^Good (morning|afternoon|evening), /);
    });
  });

  it('starts a page without a fragment at "#/launch"', () => {
    history.replaceState(null, '', location.pathname);
    startRouter();
    expect(location.hash).toBe('#/launch');
    expect(currentPath.value).toBe('/launch');
  });
});
