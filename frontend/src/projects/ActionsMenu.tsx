// The project actions menu: a trigger button and the menu that drops down from it.

import type { ComponentChildren } from 'preact';
import { createPortal } from 'preact/compat';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { useMenuBehaviour } from '../components/menu';
import { projectOpen } from '../lib/commands';
import { errorText } from '../lib/errors';
import { isMac } from '../lib/mode';
import type { ProjectRef } from '../lib/types';
import { openSetupSheet, openStopGuarding } from '../state/sheets';
import { showToast } from '../state/toast';

export const MENU_WIDTH = 220;
const EDGE = 8;
const GAP = 4;

/** Where the menu goes: below the trigger, or above it when it would end too near the bottom. */
export function placeMenu(
  trigger: { left: number; top: number; bottom: number },
  menuHeight: number,
  view: { width: number; height: number },
): { left: number; top: number } {
  const left = Math.max(EDGE, Math.min(trigger.left, view.width - MENU_WIDTH - EDGE));
  let top = trigger.bottom + GAP;
  if (top + menuHeight > view.height - EDGE) top = Math.max(EDGE, trigger.top - GAP - menuHeight);
  return { left, top };
}

interface Item {
  label: string;
  danger?: boolean;
  run: () => void;
}

function menuItems(project: ProjectRef): Item[] {
  const mac = isMac();
  const open = (how: 'reveal' | 'terminal') => () =>
    projectOpen(project.path, how).catch((error) => showToast(errorText(error)));
  const list: Item[] = [];
  if (project.exists) {
    list.push({ label: mac ? 'Show in Finder' : 'Show in folder', run: open('reveal') });
    if (mac) list.push({ label: 'Open in Terminal', run: open('terminal') });
    if (!project.vellomar) list.push({ label: 'Set up Vellomar…', run: () => openSetupSheet(project) });
  }
  list.push({ label: 'Stop guarding…', danger: true, run: () => openStopGuarding(project) });
  return list;
}

export interface ActionsMenuProps {
  project: ProjectRef;
  label: string;
  class?: string;
  children: ComponentChildren;
}

export function ActionsMenu({ project, label, class: className, children }: ActionsMenuProps) {
  const [open, setOpen] = useState(false);
  const [place, setPlace] = useState<{ left: number; top: number } | null>(null);
  const trigger = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);
  const close = () => {
    setOpen(false);
    setPlace(null);
  };

  useLayoutEffect(() => {
    if (!open || !trigger.current || !menu.current) return;
    const r = trigger.current.getBoundingClientRect();
    setPlace(placeMenu(r, menu.current.offsetHeight, { width: window.innerWidth, height: window.innerHeight }));
  }, [open]);

  useEffect(() => {
    if (!open) return;
    const onChange = () => close();
    window.addEventListener('resize', onChange);
    window.addEventListener('scroll', onChange, true);
    return () => {
      window.removeEventListener('resize', onChange);
      window.removeEventListener('scroll', onChange, true);
    };
  }, [open]);

  useMenuBehaviour(open && place !== null, menu, trigger, close);

  return (
    <>
      <button
        ref={trigger}
        type="button"
        class={className ?? 'icon-btn'}
        aria-label={label}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={(e) => {
          e.stopPropagation();
          if (open) close();
          else setOpen(true);
        }}
      >
        {children}
      </button>
      {open &&
        createPortal(
          <div
            ref={menu}
            class="menu project-menu"
            role="menu"
            aria-label={project.name}
            style={{
              width: `${MENU_WIDTH}px`,
              left: `${place?.left ?? 0}px`,
              top: `${place?.top ?? 0}px`,
              visibility: place ? 'visible' : 'hidden',
            }}
          >
            <div class="menu-path mono" title={project.display}>
              {project.display}
            </div>
            {menuItems(project).map((item) => (
              <button
                type="button"
                role="menuitem"
                tabIndex={-1}
                class={item.danger ? 'menu-item danger' : 'menu-item'}
                onClick={() => {
                  close();
                  item.run();
                }}
              >
                {item.label}
              </button>
            ))}
          </div>,
          document.body,
        )}
    </>
  );
}
