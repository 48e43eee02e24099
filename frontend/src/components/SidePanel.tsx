// A screen's side panel. In a wide window it stands beside the list; under 1240 px there is no
// room for it there, so it stays out of sight until the user picks what it shows, and then lies over
// the list until it is closed.

import type { ComponentChildren } from 'preact';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { Icon } from './Icon';

/** The windows too narrow for a panel beside the list; the style sheet hides a closed panel with the same query. */
export const NARROW_WINDOW = '(max-width: 1239px)';

function narrowNow(): boolean {
  return typeof matchMedia === 'function' && matchMedia(NARROW_WINDOW).matches;
}

export function useNarrowWindow(): boolean {
  const [narrow, setNarrow] = useState(narrowNow);
  useEffect(() => {
    if (typeof matchMedia !== 'function') return;
    const query = matchMedia(NARROW_WINDOW);
    const onChange = () => setNarrow(query.matches);
    onChange();
    query.addEventListener('change', onChange);
    return () => query.removeEventListener('change', onChange);
  }, []);
  return narrow;
}

export interface SidePanelState {
  /** The panel lies over the list: the window is narrow and the user asked for it. */
  over: boolean;
  /**
   * The user picked what the panel shows, with `opener` (the row or button), which gets the focus
   * back when the panel closes. Only a narrow window has anything to open; a wide one shows the panel anyway.
   */
  show(opener: EventTarget | null): void;
  close(): void;
  /** True once after each pick that opened the panel: the panel then takes the focus. */
  takeFocus(): boolean;
}

export function useSidePanel(): SidePanelState {
  const narrow = useNarrowWindow();
  const [open, setOpen] = useState(false);
  const held = useRef({ narrow, opener: null as HTMLElement | null, focus: false });
  held.current.narrow = narrow;
  // Widened, the panel stands beside the list; narrowed again, it waits for the next pick.
  useEffect(() => {
    if (narrow) return;
    setOpen(false);
    held.current.opener = null;
  }, [narrow]);

  const api = useRef<Omit<SidePanelState, 'over'>>({
    show(opener) {
      const h = held.current;
      if (!h.narrow) return;
      h.opener = opener instanceof HTMLElement ? opener : null;
      h.focus = true;
      setOpen(true);
    },
    close() {
      setOpen(false);
      const opener = held.current.opener;
      if (opener?.isConnected) opener.focus();
    },
    takeFocus() {
      const wanted = held.current.focus;
      held.current.focus = false;
      return wanted;
    },
  }).current;
  return { ...api, over: narrow && open };
}

/** The panel of a screen, `label` its accessible name; over the list it has a close button and closes on Escape. */
export function SidePanel({ state, label, children }: { state: SidePanelState; label: string; children: ComponentChildren }) {
  const box = useRef<HTMLElement>(null);
  const { over, close, takeFocus } = state;
  // A panel that was just opened takes the focus, unless a field of its own already took it.
  useEffect(() => {
    const el = box.current;
    if (over && takeFocus() && el && !el.contains(document.activeElement)) el.focus();
  });
  // Heard as the key bubbles up, so that a dialog or menu on top, which stops Escape on its way down, closes first.
  useLayoutEffect(() => {
    if (!over) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || e.defaultPrevented) return;
      e.preventDefault();
      close();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [over]);
  return (
    <aside ref={box} class={over ? 'side-panel side-panel-over' : 'side-panel'} aria-label={label} tabIndex={over ? -1 : undefined}>
      {over && (
        <button type="button" class="icon-btn side-panel-close" aria-label="Close" onClick={close}>
          <Icon name="close" />
        </button>
      )}
      {children}
    </aside>
  );
}
