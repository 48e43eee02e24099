// One agent's memory store in one project: its notes as rows, with the badges of those that need care.

import { Avatar, Pill } from '../../components/bits';
import { Timed } from '../../components/Timed';
import { relativeAge } from '../../lib/helpers';
import type { MemoryAgent, MemoryTopic } from '../../lib/types';
import { badges, noteKey, storeLine } from '../memoryModel';

interface StoreCardProps {
  store: MemoryAgent;
  /** The store's notes that pass the screen's filters. */
  notes: MemoryTopic[];
  /** The selected note's key, if any. */
  selected: string | null;
  /** The user asks for a new note with `opener`, the button. */
  onNewNote: (opener: EventTarget) => void;
  /** The user picks a note with `opener`, its row. */
  onSelect: (key: string, opener: EventTarget) => void;
}

export function StoreCard({ store, notes, selected, onNewNote, onSelect }: StoreCardProps) {
  return (
    <section class="card store" aria-label={`${store.agent} memory in ${store.projectName}`}>
      <div class="card-head">
        <Avatar name={store.projectName} size={30} />
        <div class="grow min0">
          <div class="row-name">{store.agent}</div>
          <div class="row-sub">{storeLine(store)}</div>
        </div>
        <button type="button" class="btn btn-small" onClick={(e) => onNewNote(e.currentTarget)}>
          New note
        </button>
      </div>
      <div class="store-notes">
        {notes.map((n) => {
          const key = noteKey(store, n);
          return (
            <button type="button" class="list-row" aria-pressed={selected === key} onClick={(e) => onSelect(key, e.currentTarget)}>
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
  );
}
