// The side panel that reads, edits and deletes one memory note.

import { useEffect, useState } from 'preact/hooks';
import { useCommand } from '../../lib/useCommand';
import { ErrorLine, Pill } from '../../components/bits';
import { ConfirmDialog } from '../../components/Dialogs';
import { SidePanel, type SidePanelState } from '../../components/SidePanel';
import { activityRecord, memoryDelete, memoryRead, memoryWrite } from '../../lib/commands';
import { errorText } from '../../lib/errors';
import type { MemoryAgent, MemoryTopic } from '../../lib/types';
import { showToast } from '../../state/toast';
import { noteKey, refOf } from '../memoryModel';

interface NotePanelProps {
  store: MemoryAgent | null;
  note: MemoryTopic | null;
  panel: SidePanelState;
  /** The list is read again; with a file, that note is then selected. */
  onChanged: (select?: string | null) => void;
}

export function NotePanel({ store, note, panel, onChanged }: NotePanelProps) {
  const ref = store && note ? refOf(store, note.file) : null;
  const refKey = store && note ? noteKey(store, note) : null;
  const [text, setText] = useState<string | null>(null);
  const [editor, setEditor] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const shown = useCommand({ key: refKey });

  useEffect(() => {
    setText(null);
    setEditor(null);
    setError(null);
    setSaving(false);
    if (!ref) return;
    void shown.call(
      memoryRead(ref),
      (reply) => setText(reply.text),
      (e) => setError(errorText(e)),
    );
  }, [refKey]);

  if (!store || !note || !ref) {
    return (
      <SidePanel state={panel} label="Note">
        <p class="muted">Select a note to read it.</p>
      </SidePanel>
    );
  }

  const save = () => {
    if (editor === null) return;
    const content = editor;
    const isFresh = shown.fresh();
    setSaving(true);
    setError(null);
    memoryWrite(ref, content, null).then(
      () => {
        activityRecord('memory_note_saved', ref.projectPath, `${ref.agent}/${ref.file}`);
        showToast('Saved');
        onChanged();
        if (!isFresh()) return;
        setText(content);
        setEditor(null);
        setSaving(false);
      },
      (e) => {
        if (!isFresh()) return;
        setError(errorText(e));
        setSaving(false);
      },
    );
  };

  const remove = () => {
    setConfirming(false);
    const isFresh = shown.fresh();
    memoryDelete(ref).then(
      () => {
        activityRecord('memory_note_deleted', ref.projectPath, `${ref.agent}/${ref.file}`);
        showToast(`${ref.file} deleted`);
        onChanged(null);
      },
      (e) => isFresh() && setError(errorText(e)),
    );
  };

  return (
    <>
      <SidePanel state={panel} label={`Note: ${note.title}`}>
        <header class="panel-head">
          <div class="grow min0">
            <div class="panel-title">{note.title}</div>
            <div class="panel-sub mono">
              {store.agent}/{note.file}
            </div>
          </div>
          {editor === null ? (
            <>
              <button type="button" class="btn btn-small" disabled={text === null} onClick={() => setEditor(text)}>
                Edit
              </button>
              <button type="button" class="btn btn-small btn-danger" onClick={() => setConfirming(true)}>
                Delete
              </button>
            </>
          ) : (
            <>
              <button type="button" class="btn btn-small" onClick={() => setEditor(null)}>
                Cancel
              </button>
              <button type="button" class="btn btn-small btn-primary" disabled={saving} onClick={save}>
                {saving ? 'Saving…' : 'Save'}
              </button>
            </>
          )}
        </header>
        <div class="pills">
          {!note.indexed && (
            <Pill tone="warn" wrap>
              Not in MEMORY.md — the agent can’t see it
            </Pill>
          )}
          {note.duplicateOf && (
            <Pill tone="warn" wrap>
              Same subject as {note.duplicateOf} — merge them
            </Pill>
          )}
          {note.staleSince && (
            <Pill tone="warn" wrap>
              Stale: mapped {note.mapped}, {note.entry} changed {note.staleSince}
            </Pill>
          )}
          {note.mapped && !note.staleSince && (
            <Pill tone="ok" wrap>
              Mapped {note.mapped}
            </Pill>
          )}
        </div>
        {error !== null && <ErrorLine text={error} />}
        {editor !== null ? (
          <>
            <textarea class="textarea mono" aria-label="Note text" spellcheck={false} value={editor} onInput={(e) => setEditor(e.currentTarget.value)} />
            <p class="row-sub wrap-line">Agents keep this memory themselves; edit a note to repair it, not to hand-write new knowledge.</p>
          </>
        ) : (
          <>
            {text === null && error === null && <p class="muted">Reading…</p>}
            {text !== null && <pre class="pre">{text === '' ? '(empty)' : text}</pre>}
          </>
        )}
      </SidePanel>
      {/* Beside the panel, not in it: a dialog belongs to the window, and inside the panel over the list it would be stacked with the panel. */}
      {confirming && (
        <ConfirmDialog
          title={`Delete ${note.file}?`}
          body={`The note and its line in ${store.agent}’s MEMORY.md are removed. The agent forgets it next session, and this can’t be undone.`}
          confirmLabel="Delete"
          onConfirm={remove}
          onCancel={() => setConfirming(false)}
        />
      )}
    </>
  );
}
