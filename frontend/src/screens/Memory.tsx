// The agents' memory notes of one or all guarded projects, with the notes that need care flagged.

import { useEffect, useState } from 'preact/hooks';
import { useSidePanel } from '../components/SidePanel';
import { useCommand } from '../lib/useCommand';
import { memoryList } from '../lib/commands';
import { errorText } from '../lib/errors';
import type { MemoryAgent, MemoryTopic } from '../lib/types';
import { useDashboardStore } from '../state/dashboard';
import { showToast } from '../state/toast';
import { MemoryFilters, MemoryHead, MemoryHealth } from './memory/MemoryToolbar';
import { NewNotePanel } from './memory/NewNotePanel';
import { NotePanel } from './memory/NotePanel';
import { StoreCard } from './memory/StoreCard';
import { filterStores, health, memoryCaption, noteKey, storeKey, type MemoryTab } from './memoryModel';
import './screens.css';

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
  const panel = useSidePanel();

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
    // A deleted note leaves nothing for a panel over the list to show.
    if (select === null) {
      setSelected(null);
      panel.close();
    }
    void read(false);
  };
  let selStore: MemoryAgent | null = null;
  let selNote: MemoryTopic | null = null;
  for (const s of all) for (const n of s.topics) if (noteKey(s, n) === selected) [selStore, selNote] = [s, n];

  return (
    <div class="screen-cols">
      <div class="screen-main">
        <MemoryHead caption={memoryCaption(stores)} checking={checking} onCheckMaps={checkMaps} onRefresh={refresh} />
        <MemoryFilters projects={projects} choice={choice} onChoice={setChoice} tab={tab} onTab={setTab} care={h.care} query={query} onQuery={setQuery} />
        <MemoryHealth h={h} />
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
          <StoreCard
            store={store}
            notes={notes}
            selected={selected}
            onNewNote={(opener) => {
              setSelected(null);
              setWritingFor(storeKey(store));
              panel.show(opener);
            }}
            onSelect={(key, opener) => {
              setWritingFor(null);
              setSelected(key);
              panel.show(opener);
            }}
          />
        ))}
      </div>
      {writingStore ? (
        <NewNotePanel
          key={writingFor}
          store={writingStore}
          panel={panel}
          onClose={() => {
            setWritingFor(null);
            panel.close();
          }}
          onSaved={(file) => {
            setWritingFor(null);
            setSelected(`${storeKey(writingStore)}\0${file}`);
            void read(false);
          }}
        />
      ) : (
        <NotePanel store={selStore} note={selNote} panel={panel} onChanged={changed} />
      )}
    </div>
  );
}
