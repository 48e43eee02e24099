// The palette's results: the entries under their group headings, the active one marked, the typed
// text picked out in each title.

import { Avatar } from '../../components/bits';
import { Icon } from '../../components/Icon';
import { GROUPS, highlight, optionId, type Entry } from './paletteModel';

function EntryIconView({ entry }: { entry: Entry }) {
  const icon = entry.icon;
  if ('glyph' in icon) {
    return (
      <span class="pal-tile" style={{ background: icon.colour }} aria-hidden="true">
        <Icon name={icon.glyph} size={13} />
      </span>
    );
  }
  return (
    <span class="pal-avatar" aria-hidden="true">
      <Avatar name={icon.initial} size={24} />
      {icon.live && <span class="pal-live" />}
    </span>
  );
}

interface OptionProps {
  entry: Entry;
  query: string;
  /** The entry is the active one, which Enter runs. */
  on: boolean;
  onHover: () => void;
  onRun: () => void;
}

function PaletteOption({ entry, query, on, onHover, onRun }: OptionProps) {
  return (
    <div
      id={optionId(entry.id)}
      role="option"
      aria-selected={on}
      class={on ? 'pal-option active' : 'pal-option'}
      onMouseMove={onHover}
      onClick={onRun}
    >
      <EntryIconView entry={entry} />
      <span class="grow min0">
        <span class="pal-title">
          {highlight(entry.title, query).map((p, i) => (p.match ? <b key={i}>{p.text}</b> : <span key={i}>{p.text}</span>))}
        </span>
        {entry.sub && <span class="pal-sub">{entry.sub}</span>}
      </span>
      {entry.hint && <kbd class="pal-kbd">{entry.hint}</kbd>}
      {on && <kbd class="pal-kbd pal-enter">↩</kbd>}
    </div>
  );
}

interface ResultsProps {
  /** The projects have been read, so there are entries to show. */
  ready: boolean;
  shown: Entry[];
  current: number;
  query: string;
  onActive: (index: number) => void;
  onRun: (entry: Entry) => void;
}

export function PaletteResults({ ready, shown, current, query, onActive, onRun }: ResultsProps) {
  return (
    <>
      {!ready ? (
        <p class="pal-empty">Reading your projects…</p>
      ) : shown.length === 0 ? (
        <p class="pal-empty">Nothing matches “{query}”.</p>
      ) : (
        GROUPS.map((group) => {
          const items = shown.filter((e) => e.group === group);
          if (items.length === 0) return null;
          return (
            <div key={group} role="group" aria-labelledby={`pal-g-${group.replace(/\W/g, '-')}`}>
              <div class="pal-group" id={`pal-g-${group.replace(/\W/g, '-')}`}>
                {group}
              </div>
              {items.map((entry) => {
                const index = shown.indexOf(entry);
                const on = index === current;
                return (
                  <PaletteOption
                    key={entry.id}
                    entry={entry}
                    query={query}
                    on={on}
                    onHover={() => index !== current && onActive(index)}
                    onRun={() => onRun(entry)}
                  />
                );
              })}
            </div>
          );
        })
      )}
    </>
  );
}
