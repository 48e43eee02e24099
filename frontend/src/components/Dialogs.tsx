// The confirmation dialog and the sheet: modal layers over a scrim.

import type { ComponentChildren } from 'preact';
import { useEffect, useLayoutEffect, useRef } from 'preact/hooks';
import { Icon } from './Icon';

let titleIds = 0;

function useEscape(onEscape: () => void) {
  const latest = useRef(onEscape);
  latest.current = onEscape;
  // Registered as the layer is put in place, so that Escape works as soon as it shows.
  useLayoutEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        e.stopPropagation();
        latest.current();
      }
    };
    document.addEventListener('keydown', onKey, true);
    return () => document.removeEventListener('keydown', onKey, true);
  }, []);
}

export interface ConfirmProps {
  title: string;
  body: ComponentChildren;
  confirmLabel: string;
  /** The confirm button is destructive unless the caller asks for the primary style. */
  primary?: boolean;
  onConfirm: () => void;
  onCancel: () => void;
}

export function ConfirmDialog({ title, body, confirmLabel, primary, onConfirm, onCancel }: ConfirmProps) {
  const cancel = useRef<HTMLButtonElement>(null);
  const id = useRef(`dlg-${++titleIds}`).current;
  useEscape(onCancel);
  useEffect(() => cancel.current?.focus(), []);
  return (
    <div class="scrim" onMouseDown={(e) => e.target === e.currentTarget && onCancel()}>
      <div class="dialog" role="alertdialog" aria-modal="true" aria-labelledby={`${id}-t`} aria-describedby={`${id}-b`}>
        <h2 id={`${id}-t`} class="dialog-title">
          {title}
        </h2>
        <div id={`${id}-b`} class="dialog-body">
          {body}
        </div>
        <div class="dialog-actions">
          <button ref={cancel} type="button" class="btn" onClick={onCancel}>
            Cancel
          </button>
          <button type="button" class={primary ? 'btn btn-primary' : 'btn btn-danger'} onClick={onConfirm}>
            {confirmLabel}
          </button>
        </div>
      </div>
    </div>
  );
}

export interface SheetProps {
  title: string;
  sub?: ComponentChildren;
  onClose: () => void;
  footer?: ComponentChildren;
  children?: ComponentChildren;
  wide?: boolean;
}

export function Sheet({ title, sub, onClose, footer, children, wide }: SheetProps) {
  const id = useRef(`sheet-${++titleIds}`).current;
  const box = useRef<HTMLDivElement>(null);
  useEscape(onClose);
  useEffect(() => box.current?.focus(), []);
  return (
    <div class="scrim" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div ref={box} tabIndex={-1} class={wide ? 'sheet sheet-wide' : 'sheet'} role="dialog" aria-modal="true" aria-labelledby={`${id}-t`}>
        <header class="sheet-head">
          <div>
            <h2 id={`${id}-t`} class="sheet-title">
              {title}
            </h2>
            {sub !== undefined && <p class="sheet-sub">{sub}</p>}
          </div>
          <button type="button" class="icon-btn" aria-label="Close" onClick={onClose}>
            <Icon name="close" />
          </button>
        </header>
        <div class="sheet-body">{children}</div>
        <footer class="sheet-foot">{footer}</footer>
      </div>
    </div>
  );
}
