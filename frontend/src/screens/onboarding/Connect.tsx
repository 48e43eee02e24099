// Onboarding step 2: find Claude Code and install the two plugins that connect it to Pro.

import { useEffect, useRef, useState } from 'preact/hooks';
import { Pill, Spinner } from '../../components/bits';
import { Icon } from '../../components/Icon';
import { installPlugin, proPluginStatus, startupChecks } from '../../lib/commands';
import { errorText } from '../../lib/errors';
import type { ClaudeStatus, PluginStatus, ProgressStep } from '../../lib/types';
import { navigate } from '../../router';
import { updateOnboarding } from '../../state/onboarding';
import { serviceStore } from '../../state/service';
import { MARKETPLACE_SOURCE } from './onboardingModel';
import { StepFrame } from './StepFrame';

type ConnectState = 'detecting' | 'missing' | 'ready' | 'installing' | 'connected' | 'failed';

const on = (p: PluginStatus | null | undefined) => !!p && p.installed && p.enabled;

export function Connect() {
  const [state, setState] = useState<ConnectState>('detecting');
  const [claude, setClaude] = useState<ClaudeStatus | null>(null);
  const [plugin, setPlugin] = useState<PluginStatus | null>(null);
  const [log, setLog] = useState<ProgressStep[]>([]);
  const [error, setError] = useState<string | null>(null);
  const run = useRef(0);

  const detect = () => {
    const mine = ++run.current;
    setState('detecting');
    setError(null);
    Promise.all([startupChecks(), proPluginStatus().catch(() => null)]).then(
      ([checks, pro]) => {
        if (run.current !== mine) return;
        setClaude(checks.claude);
        setPlugin(checks.plugin);
        updateOnboarding({ pluginInstalled: checks.plugin.installed });
        if (!checks.claude.found) setState('missing');
        else if (checks.claude.error || checks.plugin.error) {
          setError(checks.claude.error ?? checks.plugin.error);
          setState('failed');
        } else setState(on(checks.plugin) && on(pro) ? 'connected' : 'ready');
      },
      (e) => {
        if (run.current !== mine) return;
        setError(errorText(e));
        setState('failed');
      },
    );
  };
  useEffect(() => {
    detect();
    return () => void run.current++;
  }, []);

  const install = () => {
    const mine = ++run.current;
    setState('installing');
    setLog([]);
    setError(null);
    installPlugin((step) => run.current === mine && setLog((l) => [...l.filter((s) => s.index !== step.index), step].sort((a, b) => a.index - b.index))).then(
      (version) => {
        if (run.current !== mine) return;
        setPlugin({ installed: true, enabled: true, version, error: null });
        updateOnboarding({ pluginInstalled: true });
        setState('connected');
        void serviceStore.refresh();
      },
      (e) => {
        if (run.current !== mine) return;
        setError(errorText(e));
        setState('failed');
      },
    );
  };

  const found = !!claude?.found;
  const busy = state === 'detecting' || state === 'installing';
  const title = state === 'connected' ? 'Claude Code is connected' : state === 'missing' ? 'Install Claude Code first' : 'Connect Claude Code';
  const sub =
    state === 'connected'
      ? 'New sessions get your playbooks, maps and memory. Sessions already open pick them up when they restart.'
      : state === 'missing'
        ? 'Vellomar Pro works through Claude Code, and it isn’t on this computer yet. Install it, then check again — or skip and do it later.'
        : 'Pro reaches Claude Code through the Vellomar plugin and a bridge that only listens on this computer.';

  let primary: { label: string; action: (() => void) | null };
  if (state === 'connected') primary = { label: 'Continue', action: () => navigate('/welcome/projects') };
  else if (state === 'installing') primary = { label: 'Installing…', action: null };
  else if (state === 'detecting') primary = { label: 'Checking…', action: null };
  else if (state === 'missing' || (state === 'failed' && !found)) primary = { label: 'Check again', action: detect };
  else if (state === 'failed') primary = { label: 'Try again', action: install };
  else primary = { label: plugin?.installed ? 'Install Pro plugin' : 'Install plugins', action: install };

  const pluginValue = `vellomar@vellomar${plugin?.version ? ` ${plugin.version}` : ''}${plugin?.installed && !plugin.enabled ? ' · turned off' : ''}`;
  return (
    <StepFrame
      step={2}
      title={title}
      sub={sub}
      footer={
        <>
          <button type="button" class="btn" disabled={state === 'installing'} onClick={() => navigate('/welcome')}>
            Back
          </button>
          {state !== 'connected' && (
            <button type="button" class="btn" disabled={state === 'installing'} onClick={() => navigate('/welcome/projects')}>
              Skip for now
            </button>
          )}
          <button type="button" class="btn btn-primary" disabled={primary.action === null} onClick={() => primary.action?.()}>
            {primary.label}
          </button>
        </>
      }
    >
      <div class="onb-status" aria-live="polite" aria-busy={busy}>
        <div class="onb-row">
          <div class="grow min0">
            <div class="onb-row-title">Claude Code</div>
            <div class="onb-row-value mono">
              {state === 'detecting' ? 'Looking…' : found ? `claude ${claude?.version ?? '?'} · ${claude?.path ?? ''}` : 'Not found on this computer'}
            </div>
          </div>
          {state === 'detecting' ? <Spinner /> : <Pill tone={found ? 'ok' : 'warn'}>{found ? 'Found' : 'Missing'}</Pill>}
        </div>
        <div class="onb-row">
          <div class="grow min0">
            <div class="onb-row-title">Vellomar plugin</div>
            <div class="onb-row-value mono">{pluginValue}</div>
          </div>
          <Pill tone={state === 'connected' ? 'ok' : 'warn'}>{state === 'connected' ? 'Installed' : plugin?.installed ? 'Off' : 'Not installed'}</Pill>
        </div>
      </div>
      {state === 'missing' && (
        <section class="onb-section">
          <h2 class="onb-section-title">Install Claude Code</h2>
          <p>
            Follow Anthropic’s install guide for Claude Code, open a new terminal, and run <span class="mono">claude --version</span> to check it works. Then come back and choose Check
            again.
          </p>
        </section>
      )}
      {state === 'ready' && (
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
      )}
      {log.length > 0 && (
        <ol class="onb-log" aria-label="Install progress">
          {log.map((s) => (
            <li key={s.index} class={`onb-log-row step-${s.state}`}>
              {s.state === 'running' ? <Spinner /> : s.state === 'done' ? <Icon name="check" label="Done" /> : <Icon name="alert" label="Failed" />}
              <span class="mono">{s.label}</span>
            </li>
          ))}
        </ol>
      )}
      {state === 'failed' && error !== null && (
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
      )}
    </StepFrame>
  );
}
