import type { ComponentChildren } from 'preact';

/**
 * Fills the window with the page background. Its top strip carries the shell's drag-region
 * attribute: the program's bridge script moves the window on a press there and zooms it on a
 * double click.
 */
export function DeskFrame({ children }: { children: ComponentChildren }) {
  return (
    <div class="desk">
      <div class="drag-region" data-drag-region="" />
      {children}
    </div>
  );
}
