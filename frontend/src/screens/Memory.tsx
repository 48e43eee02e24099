// The agents' memory notes of one or all guarded projects, with the notes that need care flagged.

import { useEffect, useRef, useState } from 'preact/hooks';
import { Avatar, Pill } from '../components/bits';
import { Icon } from '../components/Icon';
import { memoryList } from '../lib/commands';
import { errorText } from '../lib/errors';
import { relativeAge } from '../lib/helpers';
import type { MemoryAgent, MemoryTopic } from '../lib/types';
import { useDashboardStore } from '../state/dashboard';
import { showToast } from '../state/toast';
import { Glyph } from './Glyph';
import { badges, filterStores, health, memoryCaption, noteKey, storeLine, type MemoryTab } from './memoryModel';
import './screens.css';

function NotePanel({ store, note }: { store: MemoryAgent | null; note: MemoryTopic | null }) {
  if (!store || !note) {
    return (
      <aside class="side-panel" aria-label="Note">
        <p class="muted">Select a note to read it.</p>
      </aside>
    );
  }
  return (
    <aside class="side-panel" aria-label={`Note: ${note.title}`}>
      <header>
        <div class="panel-title">{note.title}</div>
        <div class="panel-sub mono">
          {store.agent}/{note.file}
        </div>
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
  const asked = useRef(0);

  const read = (stale: boolean): Promise<void> => {
    const ticket = ++asked.current;
    return memoryList(choice === 'all' ? null : choice, stale).then(
      (list) => {
        if (ticket !== asked.current) return;
        setStores(list);
        setError(null);
      },
      (e) => {
        if (ticket === asked.current) setError(errorText(e));
      },
    );
  };

  useEffect(() => {
    setStores(null);
    void read(false);
    return () => void asked.current++;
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
            </div>
            <div class="store-notes">
              {notes.map((n) => {
                const key = noteKey(store, n);
                return (
                  <button type="button" class="list-row" aria-pressed={selected === key} onClick={() => setSelected(key)}>
                    <span class="grow min0">
                      <span class="row-name">{n.title}</span>
                      <span class="row-sub mono">
                        {n.file} · {relativeAge(n.modified)}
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
      <NotePanel store={selStore} note={selNote} />
    </div>
  );
}
