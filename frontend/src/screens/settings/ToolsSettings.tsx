// The Tools section (Claude Code, the plugins, the Pro service) and the Updates section.

import { useEffect, useState } from 'preact/hooks';
import { ErrorLine, Spinner } from '../../components/bits';
import { APP_VERSION, installPlugin, startupChecks, updateCheck, updateInstall } from '../../lib/commands';
import { errorText } from '../../lib/errors';
import { counted, pauseTimeLeft } from '../../lib/helpers';
import { isDesktop } from '../../lib/mode';
import type { StartupChecks, UpdateInfo } from '../../lib/types';
import { navigate } from '../../router';
import { useNow } from '../../state/clock';
import { serviceStore, useServiceStore } from '../../state/service';
import { showToast } from '../../state/toast';
import { Group, Row, SettingsLayout, StatusRowView } from './SettingsLayout';
import { claudeRow, pluginRow, timeSince, timeSinceSecs } from './settingsModel';

export function ToolsSettings() {
  const { status, proPlugin } = useServiceStore();
  const [checks, setChecks] = useState<StartupChecks | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [installing, setInstalling] = useState(false);
  const [step, setStep] = useState<string | null>(null);

  const check = () =>
    startupChecks().then(
      (c) => setChecks(c),
      (e) => setError(errorText(e)),
    );
  useEffect(() => void check(), []);

  const install = () => {
    setError(null);
    setStep(null);
    setInstalling(true);
    installPlugin((s) => setStep(s.label))
      .then(
        (version) => {
          showToast(`Vellomar plugin ${version ?? ''} installed`);
          void Promise.all([check(), serviceStore.refresh()]);
        },
        (e) => setError(errorText(e)),
      )
      .finally(() => setInstalling(false));
  };

  const claude = checks && claudeRow(checks.claude);
  const plugin = checks && pluginRow(checks.plugin, 'vellomar@vellomar', 'Not installed');
  const pro = pluginRow(proPlugin, 'vellomar-pro', 'Not installed — the app installs it on start');
  // The times since and the pause time left follow the clock.
  const nowMs = useNow() * 1000;
  const paused = pauseTimeLeft(status?.pausedUntil, nowMs);

  let service: { value: string; tone: 'ok' | 'warn'; pill: string };
  if (status?.running) {
    const value = `127.0.0.1:${status.port ?? '—'} · started ${timeSinceSecs(status.startedAt, nowMs)} · ${counted(status.connected.length, 'session')} connected`;
    service = paused !== null ? { value, tone: 'warn', pill: `Paused ${paused}` } : { value, tone: 'ok', pill: 'Running' };
  } else {
    service = { value: status?.error ?? 'Not running', tone: 'warn', pill: 'Stopped' };
  }
  const served = status
    ? `${status.hooksServed} hook calls · ${status.toolCalls} tool calls · ${status.editsHeld} edits held · last ${timeSinceSecs(status.lastHookAt, nowMs)}`
    : '—';

  return (
    <SettingsLayout current="settingsTools">
      {error !== null && <ErrorLine text={error} />}
      <Group title="Claude Code">
        {!checks || !claude || !plugin ? (
          <div class="set-row">
            <p class="status-line">
              <Spinner /> Looking for Claude Code…
            </p>
          </div>
        ) : (
          <>
            <StatusRowView title="Claude Code" {...claude} />
            <StatusRowView title="Vellomar plugin" {...plugin}>
              <button type="button" class="btn btn-small" disabled={installing || !checks.claude.found} onClick={install}>
                {installing ? 'Installing…' : checks.plugin.installed ? 'Reinstall' : 'Install'}
              </button>
            </StatusRowView>
            {installing && (
              <div class="set-row">
                <p class="status-line">
                  <Spinner /> <span class="mono">{step ?? 'Starting…'}</span>
                </p>
              </div>
            )}
            <StatusRowView title="Vellomar Pro plugin" {...pro} />
          </>
        )}
      </Group>
      <Group title="Pro service" hint="Pause and resume from the menu bar. While paused, or while the app is closed, Claude Code carries on without Pro.">
        <StatusRowView title="Service" {...service} />
        <StatusRowView title="Served so far" value={served} tone="muted" />
      </Group>
    </SettingsLayout>
  );
}

export function UpdatesSettings() {
  const { status } = useServiceStore();
  const [info, setInfo] = useState<UpdateInfo | null>(null);
  const [checkedAt, setCheckedAt] = useState<number | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [checking, setChecking] = useState(false);
  const [installing, setInstalling] = useState(false);
  const busy = checking || installing;

  const check = () => {
    setChecking(true);
    setError(null);
    updateCheck()
      .then(
        (reply) => {
          setInfo(reply);
          setCheckedAt(Date.now());
          if (reply.availableHere && reply.version === null) showToast(`Vellomar Pro ${reply.current} is the latest version`);
        },
        (e) => setError(errorText(e)),
      )
      .finally(() => setChecking(false));
  };
  const install = () => {
    setInstalling(true);
    setError(null);
    updateInstall().catch((e) => {
      setError(errorText(e));
      setInstalling(false);
    });
  };

  const release = status?.playbookRelease ?? '—';
  const nowMs = useNow() * 1000; // "Last checked" follows the clock
  return (
    <SettingsLayout current="settingsUpdates">
      <div class="set-facts">
        <div class="set-fact">
          <div class="set-fact-label">Vellomar Pro</div>
          <div class="set-fact-value mono">{APP_VERSION}</div>
          <div class="set-hint">{isDesktop() ? 'Installed on this computer' : 'Browser preview'}</div>
        </div>
        <div class="set-fact">
          <div class="set-fact-label">Playbooks</div>
          <div class="set-fact-value mono">{release}</div>
          <div class="set-hint">Bundled with the app, updated with it</div>
        </div>
        <div class="set-fact">
          <div class="set-fact-label">Last checked</div>
          <div class="set-fact-value">{checkedAt === null ? 'Not yet' : timeSince(checkedAt, nowMs)}</div>
          <div class="set-hint">Updates are signed; only verified ones install</div>
        </div>
      </div>
      {error !== null && <ErrorLine text={error} />}
      <Group title="App updates">
        <Row
          title="Check for updates"
          hint={
            info && !info.availableHere
              ? 'This is a development build, so it has nowhere to update from. Release builds check the update server.'
              : 'Asks the update server for a newer signed release. Sends only the app version and platform.'
          }
        >
          <button type="button" class="btn btn-small" disabled={busy} onClick={check}>
            {checking ? 'Checking…' : 'Check now'}
          </button>
        </Row>
        {info?.version != null && (
          <Row title={`Vellomar Pro ${info.version} is available`} hint={<span class="set-notes">{info.notes ?? `You have ${info.current}.`}</span>}>
            <button type="button" class="btn btn-primary btn-small" disabled={busy} onClick={install}>
              {installing ? 'Installing…' : 'Install and restart'}
            </button>
          </Row>
        )}
      </Group>
      <Group title="Playbooks">
        <Row title={`Release ${release}`} hint={status ? `${status.roles.length} roles. New playbooks arrive with app updates.` : 'Read from the Pro service when it runs.'}>
          <button type="button" class="btn btn-small" onClick={() => navigate('playbooks')}>
            Open Playbooks
          </button>
        </Row>
      </Group>
    </SettingsLayout>
  );
}
