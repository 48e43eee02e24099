// The page of the panel that drops down under the status-bar icon: the agents' state, the live
// sessions, what needs the user, and the ways into the main window.

import type { ComponentChildren } from 'preact';
import { AppMark, Avatar } from '../../components/bits';
import { Icon } from '../../components/Icon';
import { Timed } from '../../components/Timed';
import { openInMain, quitApp } from '../../lib/commands';
import { isDesktop, keyHint } from '../../lib/mode';
import type { RoutePath } from '../../routes';
import { useDashboardStore } from '../../state/dashboard';
import { serviceStore, useServiceStore } from '../../state/service';
import { attentionItems, isPaused, liveLine, panelStatus } from './panelModel';
import './panel.css';

/** In the program a press on a link opens the main window there, or quits; the preview follows the link. */
function onPanelClick(e: MouseEvent) {
  if (!isDesktop()) return;
  const link = (e.target as Element | null)?.closest?.('a[href]');
  if (!link || !e.currentTarget || !(e.currentTarget as Element).contains(link)) return;
  e.preventDefault();
  if (link.hasAttribute('data-quit')) void quitApp().catch(() => {});
  else void openInMain(link.getAttribute('href') ?? '').catch(() => {});
}

function Item({ route, children, class: cls = '', quit }: { route: RoutePath; children: ComponentChildren; class?: string; quit?: boolean }) {
  return (
    <a role="menuitem" class={`panel-item ${cls}`} href={`#${route}`} data-quit={quit ? '' : undefined}>
      {children}
    </a>
  );
}

export function MenuBarPanel() {
  const { status, proPlugin } = useServiceStore();
  const dash = useDashboardStore();
  const head = panelStatus(status);
  const paused = isPaused(status);
  const live = dash.data?.live ?? [];
  const items = attentionItems(proPlugin, dash.data?.projects ?? []);

  return (
    <div class="panel" role="menu" aria-label="Vellomar Pro" onClickCapture={onPanelClick}>
      <header class="panel-top">
        <AppMark size={44} />
        <div class="grow min0">
          <h1 class="panel-name">Vellomar Pro</h1>
          <div class="panel-status">
            <span class={`dot dot-${head.dot}`} aria-hidden="true" />
            <span>
              <Timed text={(now) => panelStatus(status, now * 1000).line} />
            </span>
          </div>
        </div>
        <a role="menuitem" class="icon-btn round" href="#/settings" aria-label="Settings">
          <Icon name="settings" />
        </a>
      </header>

      <h2 class="panel-heading">Live now</h2>
      {live.length === 0 ? (
        <p class="panel-empty">No Claude Code session running in a guarded project.</p>
      ) : (
        live.map((s) => (
          <Item key={s.sessionId} route="/live" class="panel-live">
            <span class="panel-avatar">
              <Avatar name={s.projectName} size={26} />
              <span class="panel-live-mark" aria-hidden="true" />
            </span>
            <span class="grow min0">
              <span class="panel-row-title">{s.projectName}</span>
              <span class="panel-row-sub">{liveLine(s, paused)}</span>
            </span>
          </Item>
        ))
      )}

      {items.length > 0 && (
        <>
          <h2 class="panel-heading">Needs attention</h2>
          {items.map((it, i) => (
            <div class="panel-attention" key={`${i}:${it.route}`}>
              <span class="grow min0">
                <span class="panel-row-title">{it.title}</span>
                <span class="panel-row-sub panel-warn">{it.detail}</span>
              </span>
              <a role="menuitem" class="btn btn-small panel-warn-btn" href={`#${it.route}`}>
                {it.label}
              </a>
            </div>
          ))}
        </>
      )}

      <div class="panel-group" role="group">
        <Item route="/" class="panel-primary">
          <span class="grow">Open Vellomar Pro</span>
          <span class="panel-key">{keyHint('O')}</span>
        </Item>
        <Item route="/add-project">
          <span class="grow">Edit projects…</span>
          <span class="panel-key">{keyHint('N')}</span>
        </Item>
        <Item route="/search">
          <span class="grow">Search or run…</span>
          <span class="panel-key">{keyHint('K')}</span>
        </Item>
        <Item route="/settings">
          <span class="grow">Settings…</span>
          <span class="panel-key">{keyHint(',')}</span>
        </Item>
      </div>

      <div class="panel-group" role="group">
        <button
          type="button"
          role="menuitemcheckbox"
          class="panel-item panel-switch"
          aria-checked={paused}
          disabled={!status?.running}
          onClick={() => void serviceStore.pause(!paused).catch(() => {})}
        >
          <span class="grow">Pause agents for an hour</span>
          <span class="panel-toggle" aria-hidden="true">
            <span class="panel-knob" />
          </span>
        </button>
        <Item route="/states" quit>
          <span class="panel-power" aria-hidden="true">
            <svg width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round">
              <path d="M12 3v9M6.3 7.3a8 8 0 1 0 11.4 0" />
            </svg>
          </span>
          <span class="grow">Quit Vellomar Pro</span>
          <span class="panel-key">{keyHint('Q')}</span>
        </Item>
        <p class="panel-foot">Quitting stops the agents. Claude Code keeps working without them.</p>
      </div>
    </div>
  );
}
