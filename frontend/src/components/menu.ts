// Keyboard and pointer handling shared by the page's drop-down menus.

import type { RefObject } from 'preact';
import { useLayoutEffect } from 'preact/hooks';

function items(menu: HTMLElement): HTMLElement[] {
  return [...menu.querySelectorAll<HTMLElement>('[role="menuitem"]')];
}

/**
 * While a menu is open: the first item takes the focus, Escape closes it and gives the focus back to
 * the trigger, the arrow keys move round the items, Tab closes it, and a press outside both the menu
 * and the trigger closes it.
 */
export function useMenuBehaviour(
  open: boolean,
  menu: RefObject<HTMLElement | null>,
  trigger: RefObject<HTMLElement | null>,
  close: () => void,
  focusFirst = true,
) {
  // Attached as soon as the menu is drawn, so that no key pressed right after opening is missed.
  useLayoutEffect(() => {
    if (!open) return;
    const el = menu.current;
    if (el && focusFirst) items(el)[0]?.focus();
    const onKey = (e: KeyboardEvent) => {
      const m = menu.current;
      if (!m) return;
      if (e.key === 'Escape') {
        e.preventDefault();
        e.stopPropagation();
        close();
        trigger.current?.focus();
      } else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
        e.preventDefault();
        const list = items(m);
        if (!list.length) return;
        const at = list.indexOf(document.activeElement as HTMLElement);
        const step = e.key === 'ArrowDown' ? 1 : -1;
        const next = at < 0 ? (step > 0 ? 0 : list.length - 1) : (at + step + list.length) % list.length;
        list[next].focus();
      } else if (e.key === 'Tab') {
        close();
      }
    };
    const onPress = (e: PointerEvent | MouseEvent) => {
      const target = e.target as Node;
      if (menu.current?.contains(target) || trigger.current?.contains(target)) return;
      close();
    };
    document.addEventListener('keydown', onKey, true);
    document.addEventListener('pointerdown', onPress, true);
    return () => {
      document.removeEventListener('keydown', onKey, true);
      document.removeEventListener('pointerdown', onPress, true);
    };
  }, [open]);
}
