// The side panel that writes a new note into one agent's memory and its MEMORY.md index.

import { useEffect, useRef, useState } from 'preact/hooks';
import { ErrorLine } from '../../components/bits';
import { SidePanel, type SidePanelState } from '../../components/SidePanel';
import { activityRecord, memoryWrite } from '../../lib/commands';
import { errorText } from '../../lib/errors';
import type { MemoryAgent } from '../../lib/types';
import { showToast } from '../../state/toast';
import { newNoteText, noteFileName, refOf } from '../memoryModel';

interface NewNotePanelProps {
  store: MemoryAgent;
  panel: SidePanelState;
  onClose: () => void;
  onSaved: (file: string) => void;
}

export function NewNotePanel({ store, panel, onClose, onSaved }: NewNotePanelProps) {
  const [title, setTitle] = useState('');
  const [hook, setHook] = useState('');
  const [body, setBody] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const first = useRef<HTMLInputElement>(null);
  useEffect(() => first.current?.focus(), []);
  const file = noteFileName(title);
  const exists = store.topics.some((t) => t.file === file);

  const save = () => {
    const ref = refOf(store, file);
    setSaving(true);
    setError(null);
    memoryWrite(ref, newNoteText(title, body), hook.trim() === '' ? null : hook.trim()).then(
      () => {
        activityRecord('memory_note_saved', ref.projectPath, `${ref.agent}/${ref.file}`);
        showToast('Note saved and added to MEMORY.md');
        onSaved(file);
      },
      (e) => {
        setError(errorText(e));
        setSaving(false);
      },
    );
  };

  return (
    <SidePanel state={panel} label="New note">
      <header>
        <div class="panel-title">New note</div>
        <div class="panel-sub">
          {store.agent} · {store.projectName} · {store.scope}
        </div>
      </header>
      <label class="field">
        <span>Title</span>
        <input ref={first} class="input" value={title} onInput={(e) => setTitle(e.currentTarget.value)} />
      </label>
      <p class="row-sub mono wrap-line">
        {file}
        {exists && ' — already exists; saving replaces it'}
      </p>
      <label class="field">
        <span>One-line description for MEMORY.md</span>
        <input class="input" value={hook} onInput={(e) => setHook(e.currentTarget.value)} />
      </label>
      <label class="field">
        <span>Note</span>
        <textarea class="textarea" value={body} onInput={(e) => setBody(e.currentTarget.value)} />
      </label>
      {error !== null && <ErrorLine text={error} />}
      <div class="row-actions">
        <button type="button" class="btn" onClick={onClose}>
          Cancel
        </button>
        <button type="button" class="btn btn-primary" disabled={saving || title.trim() === '' || body.trim() === ''} onClick={save}>
          {saving ? 'Saving…' : 'Save note'}
        </button>
      </div>
    </SidePanel>
  );
}
