// The top of the memory screen: its title and actions, the project and tab filters with the search, the health counts.

import { Pill } from '../../components/bits';
import { Icon } from '../../components/Icon';
import type { DashboardProject } from '../../lib/types';
import { Glyph } from '../Glyph';
import type { Health, MemoryTab } from '../memoryModel';

interface HeadProps {
  caption: string;
  checking: boolean;
  onCheckMaps: () => void;
  onRefresh: () => void;
}

export function MemoryHead({ caption, checking, onCheckMaps, onRefresh }: HeadProps) {
  return (
    <header class="page-head">
      <div class="grow">
        <p class="caption">{caption}</p>
        <h1 class="screen-title">Memory</h1>
      </div>
      <button type="button" class="btn" disabled={checking} onClick={onCheckMaps}>
        {checking ? 'Checking maps…' : 'Check maps'}
      </button>
      <button type="button" class="btn" onClick={onRefresh}>
        <Glyph name="refresh" /> Refresh
      </button>
    </header>
  );
}

interface FiltersProps {
  projects: DashboardProject[];
  choice: string;
  onChoice: (path: string) => void;
  tab: MemoryTab;
  onTab: (tab: MemoryTab) => void;
  /** How many notes need care, counted on the tab. */
  care: number;
  query: string;
  onQuery: (query: string) => void;
}

export function MemoryFilters({ projects, choice, onChoice, tab, onTab, care, query, onQuery }: FiltersProps) {
  return (
    <>
      <div class="controls">
        <label class="check">
          Project
          <select class="select" aria-label="Project" value={choice} onChange={(e) => onChoice(e.currentTarget.value)}>
            <option value="all">All guarded projects</option>
            {projects.map((p) => (
              <option value={p.path}>{p.name}</option>
            ))}
          </select>
        </label>
        <div class="seg" role="tablist" aria-label="Show">
          <button type="button" role="tab" aria-selected={tab === 'all'} onClick={() => onTab('all')}>
            All notes
          </button>
          <button type="button" role="tab" aria-selected={tab === 'issues'} onClick={() => onTab('issues')}>
            Needs care{care > 0 && <span class="count">{care}</span>}
          </button>
        </div>
      </div>
      <label class="search-field">
        <Icon name="search" />
        <input type="search" aria-label="Search memory" placeholder="Search notes, agents or projects" value={query} onInput={(e) => onQuery(e.currentTarget.value)} />
      </label>
    </>
  );
}

export function MemoryHealth({ h }: { h: Health }) {
  if (h.care === 0 && h.tooLong === 0) return null;
  return (
    <div class="health">
      {h.notIndexed > 0 && <Pill tone="warn">{h.notIndexed} not in index</Pill>}
      {h.duplicates > 0 && <Pill tone="warn">{h.duplicates} duplicates</Pill>}
      {h.stale > 0 && <Pill tone="warn">{h.stale} stale maps</Pill>}
      {h.tooLong > 0 && <Pill tone="warn">{h.tooLong} index over 200 lines</Pill>}
      <span class="row-sub">A note missing from MEMORY.md is invisible to its agent next session.</span>
    </div>
  );
}
