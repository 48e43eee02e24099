// The search palette: one field over the overview that finds projects, sessions, actions, screens
// and settings, and runs the chosen one.

import { useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { ConfirmDialog } from '../../components/Dialogs';
import { Icon } from '../../components/Icon';
import { projectOpen } from '../../lib/commands';
import { errorText } from '../../lib/errors';
import { nowSecs } from '../../lib/helpers';
import { isMac, keyHint } from '../../lib/mode';
import { cameFromPage, replaceRoute } from '../../router';
import { signOutAndRestart } from '../../shell/AccountMenu';
import { dashboardStore, useDashboardStore } from '../../state/dashboard';
import { openGuardedSheet, openSetupSheet, openStopGuarding } from '../../state/sheets';
import { showToast } from '../../state/toast';
import { buildEntries, optionId, results, type Entry } from './paletteModel';
import { PaletteFoot } from './PaletteFoot';
import { PaletteResults } from './PaletteResults';
import './palette.css';

/** Leaves the palette: back to where the page came from, or to the overview when it was opened from outside. */
export function closePalette(): void {
  if (cameFromPage()) history.back();
  else replaceRoute('/');
}

export function Palette() {
  const dash = useDashboardStore();
  const data = dash.data;
  const [query, setQuery] = useState('');
  const [active, setActive] = useState(0);
  const [confirming, setConfirming] = useState(false);
  const field = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const mac = isMac();

  const entries = useMemo(() => (data ? buildEntries(data, { mac, key: keyHint, now: nowSecs() }) : []), [data, mac]);
  const shown = useMemo(() => results(entries, query), [entries, query]);
  const current = active < shown.length ? active : 0;

  useLayoutEffect(() => field.current?.focus(), []);
  useLayoutEffect(() => {
    if (shown.length === 0) return;
    const el = list.current?.querySelector<HTMLElement>(`#${CSS.escape(optionId(shown[current].id))}`);
    el?.scrollIntoView?.({ block: 'nearest' });
  }, [current, shown]);

  const run = (entry: Entry) => {
    const what = entry.run;
    switch (what.kind) {
      case 'go':
        replaceRoute(what.route);
        return;
      case 'refresh':
        closePalette();
        void dashboardStore.refresh().then(() => showToast('Up to date'));
        return;
      case 'guarded':
        closePalette();
        openGuardedSheet();
        return;
      case 'setup':
        closePalette();
        openSetupSheet(what.project);
        return;
      case 'stop':
        closePalette();
        openStopGuarding(what.project);
        return;
      case 'open':
        closePalette();
        projectOpen(what.path, what.how).catch((e) => showToast(errorText(e)));
        return;
      case 'signout':
        setConfirming(true);
    }
  };

  const onKey = (e: KeyboardEvent) => {
    if (confirming) return;
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      if (shown.length === 0) return;
      const step = e.key === 'ArrowDown' ? 1 : -1;
      setActive((current + step + shown.length) % shown.length);
    } else if (e.key === 'Enter') {
      e.preventDefault();
      if (shown.length > 0) run(shown[current]);
    } else if (e.key === 'Escape') {
      e.preventDefault();
      closePalette();
    }
  };

  return (
    <div class="scrim pal-scrim" onMouseDown={(e) => e.target === e.currentTarget && closePalette()}>
      <div class="pal" role="dialog" aria-modal="true" aria-label="Command palette" onKeyDown={onKey}>
        <div class="pal-field">
          <Icon name="search" />
          <label for="pal-input" class="visually-hidden">
            Search or run a command
          </label>
          <input
            id="pal-input"
            ref={field}
            class="pal-input"
            type="search"
            role="combobox"
            list={undefined}
            aria-expanded="true"
            aria-controls="pal-results"
            aria-autocomplete="list"
            aria-activedescendant={shown.length > 0 ? optionId(shown[current].id) : undefined}
            autocomplete="off"
            placeholder="Search projects, sessions, or run a command…"
            value={query}
            onInput={(e) => {
              setQuery(e.currentTarget.value);
              setActive(0);
            }}
          />
          <kbd class="pal-kbd">esc</kbd>
        </div>
        <div id="pal-results" ref={list} class="pal-results" role="listbox" aria-label="Results">
          <PaletteResults ready={!!data} shown={shown} current={current} query={query} onActive={setActive} onRun={run} />
        </div>
        <PaletteFoot />
      </div>
      {confirming && (
        <ConfirmDialog
          title="Sign out of Vellomar Pro?"
          body="Agents stop on this computer until you sign in again. Claude Code keeps working without them, and your projects stay here."
          confirmLabel="Sign out"
          onConfirm={() => {
            setConfirming(false);
            void signOutAndRestart();
          }}
          onCancel={() => {
            setConfirming(false);
            setTimeout(() => field.current?.focus(), 0);
          }}
        />
      )}
    </div>
  );
}
