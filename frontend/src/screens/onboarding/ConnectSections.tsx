// The parts of the connect step: what was found, what installing changes, the install's progress
// and, when it fails, the commands to run by hand.

import { Pill, Spinner } from '../../components/bits';
import { Icon } from '../../components/Icon';
import type { ClaudeStatus, PluginStatus, ProgressStep } from '../../lib/types';
import { MARKETPLACE_SOURCE } from './onboardingModel';

interface StatusProps {
  /** Still looking for Claude Code and the plugins. */
  detecting: boolean;
  connected: boolean;
  busy: boolean;
  claude: ClaudeStatus | null;
  plugin: PluginStatus | null;
}

export function ConnectStatus({ detecting, connected, busy, claude, plugin }: StatusProps) {
  const found = !!claude?.found;
  const pluginValue = `vellomar@vellomar${plugin?.version ? ` ${plugin.version}` : ''}${plugin?.installed && !plugin.enabled ? ' · turned off' : ''}`;
  return (
    <div class="onb-status" aria-live="polite" aria-busy={busy}>
      <div class="onb-row">
        <div class="grow min0">
          <div class="onb-row-title">Claude Code</div>
          <div class="onb-row-value mono">
            {detecting ? 'Looking…' : found ? `claude ${claude?.version ?? '?'} · ${claude?.path ?? ''}` : 'Not found on this computer'}
          </div>
        </div>
        {detecting ? <Spinner /> : <Pill tone={found ? 'ok' : 'warn'}>{found ? 'Found' : 'Missing'}</Pill>}
      </div>
      <div class="onb-row">
        <div class="grow min0">
          <div class="onb-row-title">Vellomar plugin</div>
          <div class="onb-row-value mono">{pluginValue}</div>
        </div>
        <Pill tone={connected ? 'ok' : 'warn'}>{connected ? 'Installed' : plugin?.installed ? 'Off' : 'Not installed'}</Pill>
      </div>
    </div>
  );
}

export function InstallClaudeNote() {
  return (
    <section class="onb-section">
      <h2 class="onb-section-title">Install Claude Code</h2>
      <p>
        Follow Anthropic’s install guide for Claude Code, open a new terminal, and run <span class="mono">claude --version</span> to check it works. Then come back and choose Check
        again.
      </p>
    </section>
  );
}

export function InstallChanges() {
  return (
    <section class="onb-section">
      <h2 class="onb-section-title">Installing changes these files</h2>
      <dl class="onb-files">
        <dt class="mono">~/.claude/settings.json</dt>
        <dd>Adds the vellomar marketplace and turns vellomar@vellomar on for every project</dd>
        <dt class="mono">~/.claude/plugins/</dt>
        <dd>
          Downloads the marketplace and the plugin from <span class="mono">{MARKETPLACE_SOURCE}</span> on GitHub
        </dd>
        <dt class="mono">vellomar-pro@vellomar-pro</dt>
        <dd>Installs the Pro plugin from inside this app: it connects Claude Code to Pro over this computer only, and steps aside when the app is closed</dd>
      </dl>
      <p class="onb-hint">It runs Claude Code’s own plugin commands. Nothing in your repositories changes until you pick projects in the next step.</p>
    </section>
  );
}

export function InstallLog({ log }: { log: ProgressStep[] }) {
  return (
    <ol class="onb-log" aria-label="Install progress">
      {log.map((s) => (
        <li key={s.index} class={`onb-log-row step-${s.state}`}>
          {s.state === 'running' ? <Spinner /> : s.state === 'done' ? <Icon name="check" label="Done" /> : <Icon name="alert" label="Failed" />}
          <span class="mono">{s.label}</span>
        </li>
      ))}
    </ol>
  );
}

export function ConnectFailed({ error, found }: { error: string; found: boolean }) {
  return (
    <section class="onb-section onb-failed">
      <p>That didn’t work.</p>
      <pre class="onb-pre mono">{error}</pre>
      {found && (
        <>
          <pre class="onb-pre mono">/plugin marketplace add {MARKETPLACE_SOURCE}</pre>
          <pre class="onb-pre mono">/plugin install vellomar@vellomar</pre>
        </>
      )}
    </section>
  );
}
