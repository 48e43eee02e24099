import type { ComponentChildren } from 'preact';
import { startDragging, toggleMaximize } from '../lib/commands';

/** Fills the window with the page background; its top strip moves and zooms the window. */
export function DeskFrame({ children }: { children: ComponentChildren }) {
  return (
    <div class="desk">
      <div
        class="drag-region"
        data-drag-region=""
        onMouseDown={(e) => e.button === 0 && e.detail === 1 && startDragging()}
        onDblClick={() => toggleMaximize()}
      />
      {children}
    </div>
  );
}
