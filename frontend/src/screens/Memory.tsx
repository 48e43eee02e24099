// The agents' memory notes of one or all guarded projects, with the notes that need care flagged.

import { useEffect, useRef, useState } from 'preact/hooks';
import { useCommand } from '../lib/useCommand';
import { Avatar, ErrorLine, Pill } from '../components/bits';
import { Timed } from '../components/Timed';
import { ConfirmDialog } from '../components/Dialogs';
import { Icon } from '../components/Icon';
import { activityRecord, memoryDelete, memoryList, memoryRead, memoryWrite } from '../lib/commands';
import { errorText } from '../lib/errors';
import { relativeAge } from '../lib/helpers';
import type { MemoryAgent, MemoryTopic, NoteRef } from '../lib/types';
import { useDashboardStore } from '../state/dashboard';
import { showToast } from '../state/toast';
import { Glyph } from './Glyph';
import {
  badges,
  filterStores,
  health,
  memoryCaption,
  newNoteText,
  noteFileName,
  noteKey,
  storeKey,
  storeLine,
  type MemoryTab,
} from './memoryModel';
import './screens.css';

const refOf = (store: MemoryAgent, file: string): NoteRef => ({ projectPath: store.projectPath, scope: store.scope, agent: store.agent, file });

interface NotePanelProps {
  store: MemoryAgent | null;
  note: MemoryTopic | null;
  /** The list is read again; with a file, that note is then selected. */
  onChanged: (select?: string | null) => void;
}

function NotePanel({ store, note, onChanged }: NotePanelProps) {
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
      <aside class="side-panel" aria-label="Note">
        <p class="muted">Select a note to read it.</p>
      </aside>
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
    <aside class="side-panel" aria-label={`Note: ${note.title}`}>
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
        {!note.indexed && <Pill tone="warn">Not in MEMORY.md — the agent can’t see it</Pill>}
        {note.duplicateOf && <Pill tone="warn">Same subject as {note.duplicateOf} — merge them</Pill>}
        {note.staleSince && (
          <Pill tone="warn">
            Stale: mapped {note.mapped}, {note.entry} changed {note.staleSince}
          </Pill>
        )}
        {note.mapped && !note.staleSince && <Pill tone="ok">Mapped {note.mapped}</Pill>}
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
      {confirming && (
        <ConfirmDialog
          title={`Delete ${note.file}?`}
          body={`The note and its line in ${store.agent}’s MEMORY.md are removed. The agent forgets it next session, and this can’t be undone.`}
          confirmLabel="Delete"
          onConfirm={remove}
          onCancel={() => setConfirming(false)}
        />
      )}
    </aside>
  );
}

function NewNotePanel({ store, onClose, onSaved }: { store: MemoryAgent; onClose: () => void; onSaved: (file: string) => void }) {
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
    <aside class="side-panel" aria-label="New note">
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
    </aside>
  );
}

export function Memory() {
  const dash = useDashboardStore();
  const projects = dash.data?.projects ?? [];
  const [choice, setChoice] = useState<string>('all');
  const [stores, setStores] = useState<MemoryAgent[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [query, setQuery] = useState('');
  const [tab, setTab] = useState<MemoryTab>('all');
  const [selected, setSelected] = useState<string | null>(null);
  const [checking, setChecking] = useState(false);
  const [writingFor, setWritingFor] = useState<string | null>(null);
  const listing = useCommand({ latest: true });

  const read = (stale: boolean): Promise<void> =>
    listing.call(
      memoryList(choice === 'all' ? null : choice, stale),
      (list) => {
        setStores(list);
        setError(null);
      },
      (e) => setError(errorText(e)),
    );

  useEffect(() => {
    setStores(null);
    void read(false);
    return () => listing.drop();
  }, [choice]);

  const refresh = () => void read(false).then(() => showToast('Up to date'));
  const checkMaps = () => {
    setChecking(true);
    void read(true).then(() => {
      setChecking(false);
      showToast('Compared every map with git');
    });
  };

  const all = stores ?? [];
  const h = health(all);
  const shown = filterStores(all, tab, query);
  const writingStore = all.find((s) => storeKey(s) === writingFor) ?? null;
  const changed = (select?: string | null) => {
    if (select === null) setSelected(null);
    void read(false);
  };
  let selStore: MemoryAgent | null = null;
  let selNote: MemoryTopic | null = null;
  for (const s of all) for (const n of s.topics) if (noteKey(s, n) === selected) [selStore, selNote] = [s, n];

  return (
    <div class="screen-cols">
      <div class="screen-main">
        <header class="page-head">
          <div class="grow">
            <p class="caption">{memoryCaption(stores)}</p>
            <h1 class="screen-title">Memory</h1>
          </div>
          <button type="button" class="btn" disabled={checking} onClick={checkMaps}>
            {checking ? 'Checking maps…' : 'Check maps'}
          </button>
          <button type="button" class="btn" onClick={refresh}>
            <Glyph name="refresh" /> Refresh
          </button>
        </header>
        <div class="controls">
          <label class="check">
            Project
            <select class="select" aria-label="Project" value={choice} onChange={(e) => setChoice(e.currentTarget.value)}>
              <option value="all">All guarded projects</option>
              {projects.map((p) => (
                <option value={p.path}>{p.name}</option>
              ))}
            </select>
          </label>
          <div class="seg" role="tablist" aria-label="Show">
            <button type="button" role="tab" aria-selected={tab === 'all'} onClick={() => setTab('all')}>
              All notes
            </button>
            <button type="button" role="tab" aria-selected={tab === 'issues'} onClick={() => setTab('issues')}>
              Needs care{h.care > 0 && <span class="count">{h.care}</span>}
            </button>
          </div>
        </div>
        <label class="search-field">
          <Icon name="search" />
          <input type="search" aria-label="Search memory" placeholder="Search notes, agents or projects" value={query} onInput={(e) => setQuery(e.currentTarget.value)} />
        </label>
        {(h.care > 0 || h.tooLong > 0) && (
          <div class="health">
            {h.notIndexed > 0 && <Pill tone="warn">{h.notIndexed} not in index</Pill>}
            {h.duplicates > 0 && <Pill tone="warn">{h.duplicates} duplicates</Pill>}
            {h.stale > 0 && <Pill tone="warn">{h.stale} stale maps</Pill>}
            {h.tooLong > 0 && <Pill tone="warn">{h.tooLong} index over 200 lines</Pill>}
            <span class="row-sub">A note missing from MEMORY.md is invisible to its agent next session.</span>
          </div>
        )}
        {error !== null && (
          <div class="card error-card" role="alert">
            Couldn’t read memory: {error}
          </div>
        )}
        {stores !== null && stores.length === 0 && error === null && (
          <p class="muted">
            {projects.length === 0
              ? 'No projects are guarded yet.'
              : 'No agent memory yet. Agents write it under .claude/agent-memory/ as they work in your guarded projects.'}
          </p>
        )}
        {shown.map(({ store, notes }) => (
          <section class="card store" aria-label={`${store.agent} memory in ${store.projectName}`}>
            <div class="card-head">
              <Avatar name={store.projectName} size={30} />
              <div class="grow min0">
                <div class="row-name">{store.agent}</div>
                <div class="row-sub">{storeLine(store)}</div>
              </div>
              <button
                type="button"
                class="btn btn-small"
                onClick={() => {
                  setSelected(null);
                  setWritingFor(storeKey(store));
                }}
              >
                New note
              </button>
            </div>
            <div class="store-notes">
              {notes.map((n) => {
                const key = noteKey(store, n);
                return (
                  <button
                    type="button"
                    class="list-row"
                    aria-pressed={selected === key}
                    onClick={() => {
                      setWritingFor(null);
                      setSelected(key);
                    }}
                  >
                    <span class="grow min0">
                      <span class="row-name">{n.title}</span>
                      <span class="row-sub mono">
                        <Timed text={(now) => `${n.file} · ${relativeAge(n.modified, now)}`} />
                      </span>
                    </span>
                    <span class="pills">
                      {badges(n).map((b) => (
                        <Pill tone="warn">{b}</Pill>
                      ))}
                      {n.mapped && !n.staleSince && <Pill tone="ok">Map</Pill>}
                    </span>
                  </button>
                );
              })}
            </div>
          </section>
        ))}
      </div>
      {writingStore ? (
        <NewNotePanel
          key={writingFor}
          store={writingStore}
          onClose={() => setWritingFor(null)}
          onSaved={(file) => {
            setWritingFor(null);
            setSelected(`${storeKey(writingStore)}\0${file}`);
            void read(false);
          }}
        />
      ) : (
        <NotePanel store={selStore} note={selNote} onChanged={changed} />
      )}
    </div>
  );
}
