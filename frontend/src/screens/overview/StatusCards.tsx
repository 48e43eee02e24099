// The overview's verdict on the guarded projects with its first action, the figure tiles, the list of
// what needs the user and the week's sessions per day.

import { Avatar } from '../../components/bits';
import { Icon } from '../../components/Icon';
import type { DashboardReply, PluginStatus } from '../../lib/types';
import { openGuardedSheet } from '../../state/sheets';
import { liveChip, readiness, statusSentence, tiles, type AttentionItem, type DayBar } from '../overviewModel';
import { actionLabel, runAction } from './attentionActions';

interface StatusProps {
  data: DashboardReply | null;
  items: AttentionItem[];
  liveCount: number;
  plugin: PluginStatus | null;
}

export function StatusBlock({ data, items, liveCount, plugin }: StatusProps) {
  return (
    <section class="status-block" aria-label="Status">
      <div class="chip">
        <span class={liveCount ? 'dot dot-live' : 'dot dot-checking'} aria-hidden="true" />
        {liveChip(liveCount)}
      </div>
      <h2 class="status-heading">{readiness(data, items)}</h2>
      <p class="card-line">{statusSentence(data, items, plugin)}</p>
      {items.length > 0 && (
        <button type="button" class="btn btn-primary" onClick={() => runAction(items[0])}>
          {actionLabel(items[0])}
        </button>
      )}
    </section>
  );
}

export function Tiles({ data, plugin }: { data: DashboardReply | null; plugin: PluginStatus | null }) {
  return (
    <div class="tiles">
      {tiles(data, plugin).map((t) => (
        <div class="tile" key={t.label}>
          <span class="tile-label">{t.label}</span>
          <span class="tile-value">{t.value}</span>
          <span class={`tile-note tone-${t.tone}`}>{t.note}</span>
        </div>
      ))}
    </div>
  );
}

export function AttentionCard({ items }: { items: AttentionItem[] }) {
  return (
    <section class="card attention" aria-label="Needs attention">
      <div class="card-head">
        <h2 class="card-title">Needs attention</h2>
        {items.length > 0 && <span class="badge badge-warn">{items.length}</span>}
        <span class="grow" />
        <button type="button" class="link-btn" onClick={openGuardedSheet}>
          Edit projects
        </button>
      </div>
      {items.length === 0 ? (
        <p class="calm-line">
          <Icon name="check" /> Nothing needs you right now.
        </p>
      ) : (
        <ul class="rows">
          {items.slice(0, 4).map((item) => (
            <li key={item.key} class="attention-row">
              {item.project ? (
                <Avatar name={item.project.name} size={30} />
              ) : (
                <span class="avatar" aria-hidden="true" style={{ background: '#55596B', width: '30px', height: '30px' }}>
                  <Icon name="alert" size={14} />
                </span>
              )}
              <span class="grow min0">
                <span class="row-name">{item.title}</span>
                <span class="row-sub wrap-line">{item.detail}</span>
              </span>
              <button type="button" class="btn btn-small btn-warn" onClick={() => runAction(item)}>
                {item.label}
              </button>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}

export function SessionsCard({ bars, weekTotal }: { bars: DayBar[]; weekTotal: number }) {
  return (
    <section class="card sessions-card" aria-label="Sessions">
      <div class="card-head">
        <div class="grow">
          <h2 class="card-title">Sessions</h2>
          <p class="row-sub">last 7 days, guarded projects</p>
        </div>
        <span class="big-figure">{weekTotal}</span>
      </div>
      <div class="bars" role="img" aria-label={`Sessions per day: ${bars.map((b) => `${b.label} ${b.count}`).join(', ')}`}>
        {bars.map((b, i) => (
          <div class="bar-col" key={i}>
            <span
              class={b.count === 0 ? 'bar empty' : b.today ? 'bar today' : 'bar'}
              style={{ height: `${b.height}px` }}
            />
            <span class={b.today ? 'bar-label today' : 'bar-label'}>{b.label}</span>
          </div>
        ))}
      </div>
    </section>
  );
}
