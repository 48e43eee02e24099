// What the memory screen derives from `memory_list`: badges, filters, the health counts.

import type { MemoryAgent, MemoryTopic, NoteRef } from '../lib/types';

export type MemoryTab = 'all' | 'issues';

/** The address of one note file in a store, as the memory commands take it. */
export const refOf = (store: MemoryAgent, file: string): NoteRef => ({ projectPath: store.projectPath, scope: store.scope, agent: store.agent, file });

/** A note's badges, in their order: not indexed, duplicate, stale. */
export function badges(note: MemoryTopic): string[] {
  const out: string[] = [];
  if (!note.indexed) out.push('Not in index');
  if (note.duplicateOf) out.push('Duplicate');
  if (note.staleSince) out.push('Stale');
  return out;
}

export const needsCare = (note: MemoryTopic) => badges(note).length > 0;

export function storeKey(s: Pick<MemoryAgent, 'projectPath' | 'scope' | 'agent'>): string {
  return `${s.projectPath}\0${s.scope}\0${s.agent}`;
}

export function noteKey(s: MemoryAgent, note: MemoryTopic): string {
  return `${storeKey(s)}\0${note.file}`;
}

/** The stores to show with their passing notes; an empty store shows only on "all" with no text. */
export function filterStores(stores: MemoryAgent[], tab: MemoryTab, query: string): { store: MemoryAgent; notes: MemoryTopic[] }[] {
  const q = query.trim().toLowerCase();
  const out = [];
  for (const store of stores) {
    const notes = store.topics.filter(
      (n) =>
        (tab === 'all' || needsCare(n)) &&
        (q === '' || [n.title, n.file, store.agent, store.projectName].some((t) => t.toLowerCase().includes(q))),
    );
    if (notes.length > 0 || (q === '' && tab === 'all' && store.topics.length === 0)) out.push({ store, notes });
  }
  return out;
}

export interface Health {
  notIndexed: number;
  duplicates: number;
  stale: number;
  tooLong: number;
  care: number;
}

export function health(stores: MemoryAgent[]): Health {
  const notes = stores.flatMap((s) => s.topics);
  return {
    notIndexed: notes.filter((n) => !n.indexed).length,
    duplicates: notes.filter((n) => n.duplicateOf).length,
    stale: notes.filter((n) => n.staleSince).length,
    tooLong: stores.filter((s) => s.indexTooLong).length,
    care: notes.filter(needsCare).length,
  };
}

export function memoryCaption(stores: MemoryAgent[] | null): string {
  if (stores === null) return 'Reading agent memory…';
  const notes = stores.reduce((sum, s) => sum + s.topics.length, 0);
  return `${notes} notes in ${stores.length} ${stores.length === 1 ? 'store' : 'stores'}`;
}

export function storeLine(s: MemoryAgent): string {
  return `${s.projectName} · ${s.scope} · ${s.indexEntries} index ${s.indexEntries === 1 ? 'entry' : 'entries'}, ${s.topics.length} notes`;
}

/** A new note's file name: its title in lower case, each run of other characters one "-", at most 60, ".md". */
export function noteFileName(title: string): string {
  const slug = title
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-+|-+$/g, '')
    .slice(0, 60);
  return `${slug || 'note'}.md`;
}

export function newNoteText(title: string, note: string): string {
  return `# ${title.trim()}\n\n${note.trim()}\n`;
}
