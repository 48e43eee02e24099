// The service card at the foot of the sidebar: the Pro service's state in one of five forms.

import type { ComponentChildren } from 'preact';
import { useState } from 'preact/hooks';
import { Timed } from '../components/Timed';
import { errorText } from '../lib/errors';
import { counted, pauseTimeLeft } from '../lib/helpers';
import type { ServiceValue } from '../state/service';
import { serviceStore } from '../state/service';
import { showToast } from '../state/toast';
import { navigate } from '../router';

export type CardState = 'checking' | 'stopped' | 'paused' | 'unplugged' | 'running';

export function cardState({ status, proPlugin }: ServiceValue): CardState {
  if (!status) return 'checking';
  if (!status.running) return 'stopped';
  if (status.pausedUntil !== null) return 'paused';
  if (proPlugin && !(proPlugin.installed && proPlugin.enabled)) return 'unplugged';
  return 'running';
}

export function connectionLine(sessions: number, editsHeld: number): string {
  return `${counted(sessions, 'session')} connected · ${editsHeld} edits held`;
}

export function ServiceCard({ service }: { service: ServiceValue }) {
  const [busy, setBusy] = useState(false);
  const state = cardState(service);
  const status = service.status;
  const line = connectionLine(status?.connected.length ?? 0, status?.editsHeld ?? 0);

  const pause = (on: boolean) => {
    setBusy(true);
    serviceStore
      .pause(on)
      .then(
        () => showToast(on ? 'Agents paused for an hour' : 'Agents resumed'),
        (error) => showToast(errorText(error)),
      )
      .finally(() => setBusy(false));
  };

  let title: ComponentChildren;
  let second: string;
  switch (state) {
    case 'checking':
      title = 'Checking the Pro service…';
      second = line;
      break;
    case 'stopped':
      title = 'Pro service stopped';
      second = status?.error ?? 'Restart Vellomar Pro to start it';
      break;
    case 'paused':
      title = <Timed text={(now) => `Paused · ${pauseTimeLeft(status?.pausedUntil, now * 1000)} left`} />;
      second = line;
      break;
    case 'unplugged':
      title = 'Pro plugin not installed';
      second = 'Claude Code can’t reach Pro yet';
      break;
    default:
      title = 'Pro service running';
      second = line;
  }

  return (
    <section class={`service-card state-${state}`} aria-label="Pro service">
      <div class="service-title">
        <span class={`dot dot-${state}`} aria-hidden="true" />
        <span class="service-title-text">{title}</span>
        {status?.port != null && <span class="service-port mono">:{status.port}</span>}
      </div>
      <p class="service-line">{second}</p>
      {state === 'paused' && (
        <button type="button" class="btn btn-small" disabled={busy} onClick={() => pause(false)}>
          Resume agents
        </button>
      )}
      {state === 'running' && (
        <button type="button" class="btn btn-small" disabled={busy} onClick={() => pause(true)}>
          Pause for an hour
        </button>
      )}
      {state === 'unplugged' && (
        <a
          class="link"
          href="#/welcome/connect"
          onClick={(e) => {
            e.preventDefault();
            navigate('setupConnect');
          }}
        >
          Install it
        </a>
      )}
    </section>
  );
}
