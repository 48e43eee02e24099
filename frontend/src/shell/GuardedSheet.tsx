// The guarded-projects sheet: every folder Claude Code has opened, ticked when guarded.

import { useEffect, useState } from 'preact/hooks';
import { useCommand } from '../lib/useCommand';
import { ErrorLine, NameLine, Pill } from '../components/bits';
import { Sheet } from '../components/Dialogs';
import { discoverProjects, getSetup, pickFolder } from '../lib/commands';
import { errorText } from '../lib/errors';
import { counted, lastComponent } from '../lib/helpers';
import { isDesktop } from '../lib/mode';
import type { ProjectSummary } from '../lib/types';
import { saveGuardedList } from '../state/guarded';
import { closeSheets } from '../state/sheets';
import { showToast } from '../state/toast';

export const PICKER_PREVIEW_TOAST = 'Opens a folder picker in the desktop build';

/** The saved paths that discovery did not return, then the discovered folders in their order. */
export function sheetList(discovered: ProjectSummary[], guarded: string[]): ProjectSummary[] {
  const known = new Set(discovered.map((p) => p.path));
  const missing = guarded
    .filter((path) => !known.has(path))
    .map((path) => ({ path, display: path, name: lastComponent(path), git: false, vellomar: false, lastUsed: null }));
  return [...missing, ...discovered];
}

export function GuardedSheet() {
  const [list, setList] = useState<ProjectSummary[] | null>(null);
  const [selection, setSelection] = useState<string[]>([]);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const shown = useCommand();
  useEffect(() => {
    void shown.call(
      Promise.all([discoverProjects(), getSetup()]),
      ([found, setup]) => {
        setList(sheetList(found, setup.guarded));
        setSelection(setup.guarded);
      },
      (e) => setError(errorText(e)),
    );
  }, []);

  const toggle = (path: string) =>
    setSelection((sel) => (sel.includes(path) ? sel.filter((p) => p !== path) : [...sel, path]));

  const addFolder = () => {
    if (!isDesktop()) {
      showToast(PICKER_PREVIEW_TOAST);
      return;
    }
    void shown.call(
      pickFolder(),
      (picked) => {
        if (!picked) return;
        setList((l) => (l && !l.some((p) => p.path === picked.path) ? [picked, ...l] : l));
        setSelection((sel) => (sel.includes(picked.path) ? sel : [...sel, picked.path]));
      },
      (e) => setError(errorText(e)),
    );
  };

  const save = () => {
    const chosen = selection;
    setSaving(true);
    setError(null);
    const isFresh = shown.fresh();
    saveGuardedList(() => chosen).then(
      () => {
        showToast(`Guarding ${counted(chosen.length, 'project')}`);
        closeSheets();
      },
      (e) => {
        if (!isFresh()) return;
        setSaving(false);
        setError(errorText(e));
      },
    );
  };

  return (
    <Sheet
      title="Guarded projects"
      sub="Folders Claude Code has opened on this computer. Guarded ones appear on Overview."
      onClose={closeSheets}
      footer={
        <>
          <button type="button" class="btn" onClick={addFolder}>
            Add a folder…
          </button>
          <span class="grow" />
          <button type="button" class="btn" onClick={closeSheets}>
            Cancel
          </button>
          <button type="button" class="btn btn-primary" disabled={saving || list === null} onClick={save}>
            {saving ? 'Saving…' : `Save · ${selection.length}`}
          </button>
        </>
      }
    >
      {list === null && error === null && <p class="status-line">Reading Claude Code’s project list…</p>}
      {error !== null && <ErrorLine text={error} />}
      {list && (
        <ul class="pick-list">
          {list.map((p) => {
            const on = selection.includes(p.path);
            return (
              <li key={p.path}>
                <label class={on ? 'pick-row selected' : 'pick-row'}>
                  <span class="pick-text">
                    <span class="pick-name">
                      <NameLine name={p.name}>
                        {p.vellomar && <Pill tone="ok">Vellomar</Pill>}
                        {!p.git && <Pill tone="warn">Not Git</Pill>}
                      </NameLine>
                    </span>
                    <span class="pick-path mono">{p.display}</span>
                  </span>
                  <input type="checkbox" checked={on} onChange={() => toggle(p.path)} />
                </label>
              </li>
            );
          })}
        </ul>
      )}
    </Sheet>
  );
}
