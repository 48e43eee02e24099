// Whether the page runs inside the program or as a browser preview, and on which platform.

export const RUNTIME_MARKER: string = __RUNTIME_MARKER__;

export function isDesktop(): boolean {
  return document.documentElement.dataset.runtime === RUNTIME_MARKER;
}

/** The page's macOS flag: the program says "macos"; a preview asks the browser. */
export function isMac(): boolean {
  if (isDesktop()) return document.documentElement.dataset.platform === 'macos';
  return navigator.platform.includes('Mac');
}

/** Whether shortcuts use Command rather than Control. */
export function usesCommandKey(): boolean {
  const p = navigator.platform;
  return p.includes('Mac') || p.includes('iPhone') || p.includes('iPad');
}

/**
 * The hint of a shortcut, such as "⌘K" or "Ctrl+K": every hint the page shows comes from here and
 * asks what the shortcut handler asks, so a hint never names a key that does nothing.
 */
export function keyHint(key: string): string {
  return usesCommandKey() ? `⌘${key}` : `Ctrl+${key}`;
}
