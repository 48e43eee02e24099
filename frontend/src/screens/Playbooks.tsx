// The built-in playbooks the Pro service hands to Claude Code's agents, and one playbook's text.

import { useState } from 'preact/hooks';
import { SidePanel, useSidePanel, type SidePanelState } from '../components/SidePanel';
import { playbooksList, playbookText } from '../lib/commands';
import type { PlaybookInfo } from '../lib/types';
import { useReading } from '../lib/useReading';
import { useServiceStore } from '../state/service';
import { showToast } from '../state/toast';
import { copyText } from './clipboard';
import { grouped } from './format';
import { Glyph } from './Glyph';
import { fetchesText, lastFetchText, playbooksCaption, roleLook, shownRole } from './playbooksModel';
import './screens.css';

export const PLAYBOOKS_PERIOD_MS = 10000;

function RoleBadge({ role, size = 30 }: { role: string; size?: number }) {
  const look = roleLook(role);
  return (
    <span class="avatar" aria-hidden="true" style={{ background: look.colour, width: `${size}px`, height: `${size}px` }}>
      <Glyph name={look.glyph} size={Math.round(size * 0.55)} />
    </span>
  );
}

function PlaybookPanel({ playbook, panel }: { playbook: PlaybookInfo; panel: SidePanelState }) {
  const read = useReading(() => playbookText(playbook.role), [playbook.role]);
  const text = read.value ?? (read.error === null ? null : `Couldn’t read the playbook: ${read.error}`);

  const copy = async () => {
    if (text === null) return;
    showToast((await copyText(text)) ? `${playbook.role} playbook copied` : 'Couldn’t reach the clipboard');
  };

  return (
    <SidePanel state={panel} label={`${playbook.role} playbook`}>
      <header class="panel-head">
        <RoleBadge role={playbook.role} size={36} />
        <div class="grow min0">
          <div class="panel-title">{playbook.role}</div>
          <div class="panel-sub">
            {grouped(playbook.words)} words · {fetchesText(playbook.fetches)}
          </div>
        </div>
        <button type="button" class="icon-btn" aria-label="Copy playbook" disabled={text === null} onClick={copy}>
          <Glyph name="copy" />
        </button>
      </header>
      {playbook.description !== '' && <p class="card-line">{playbook.description}</p>}
      <p class="row-sub wrap-line">
        Agents get this by calling <span class="mono">get_playbook("{playbook.role}")</span> on the vellomar-pro MCP server; session start tells them to.
      </p>
      <pre class="pre">{text ?? 'Loading…'}</pre>
    </SidePanel>
  );
}

export function Playbooks() {
  const { status } = useServiceStore();
  const { value: list, error } = useReading(playbooksList, [], { periodMs: PLAYBOOKS_PERIOD_MS });
  const [chosen, setChosen] = useState('builder');
  const panel = useSidePanel();

  const shown = shownRole(list ?? [], chosen);
  const total = (list ?? []).reduce((sum, p) => sum + p.fetches, 0);

  return (
    <div class="screen-cols">
      <div class="screen-main">
        <header class="page-head">
          <div class="grow">
            <p class="caption">{playbooksCaption(status)}</p>
            <h1 class="screen-title">Playbooks</h1>
          </div>
          <span class="chip release-tag">
            <Glyph name="check" size={14} /> Release {status?.playbookRelease ?? '…'}
          </span>
        </header>
        {error !== null && (
          <div class="card error-card" role="alert">
            Couldn’t read the playbooks: {error}
          </div>
        )}
        <section class="card wide-card" aria-label="Roles">
          <div class="card-head">
            <h2 class="card-title">Roles</h2>
            <span class="badge">{list ? list.length : '…'}</span>
            <span class="grow" />
            <span class="row-sub">{total} fetched since Pro started</span>
          </div>
          <div class="store-notes">
            {(list ?? []).map((p) => (
              <button
                type="button"
                key={p.role}
                class="list-row"
                aria-pressed={shown?.role === p.role}
                onClick={(e) => {
                  setChosen(p.role);
                  panel.show(e.currentTarget);
                }}
              >
                <RoleBadge role={p.role} />
                <span class="grow min0">
                  <span class="row-name">{p.role}</span>
                  <span class="row-sub">{p.description}</span>
                </span>
                <span class="row-right">
                  <span class={p.fetches > 0 ? 'tone-live' : undefined}>{fetchesText(p.fetches)}</span>
                  <span class="muted">{lastFetchText(p)}</span>
                </span>
              </button>
            ))}
          </div>
        </section>
      </div>
      {shown && <PlaybookPanel key={shown.role} playbook={shown} panel={panel} />}
    </div>
  );
}
