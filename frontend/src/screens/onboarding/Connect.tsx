// Onboarding step 2: find Claude Code and install the two plugins that connect it to Pro.

import { useEffect, useRef, useState } from 'preact/hooks';
import { installPlugin, proPluginStatus, startupChecks } from '../../lib/commands';
import { errorText } from '../../lib/errors';
import type { ClaudeStatus, PluginStatus, ProgressStep } from '../../lib/types';
import { navigate } from '../../router';
import { updateOnboarding } from '../../state/onboarding';
import { serviceStore } from '../../state/service';
import { ConnectFailed, ConnectStatus, InstallChanges, InstallClaudeNote, InstallLog } from './ConnectSections';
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
  if (state === 'connected') primary = { label: 'Continue', action: () => navigate('setupProjects') };
  else if (state === 'installing') primary = { label: 'Installing…', action: null };
  else if (state === 'detecting') primary = { label: 'Checking…', action: null };
  else if (state === 'missing' || (state === 'failed' && !found)) primary = { label: 'Check again', action: detect };
  else if (state === 'failed') primary = { label: 'Try again', action: install };
  else primary = { label: plugin?.installed ? 'Install Pro plugin' : 'Install plugins', action: install };

  return (
    <StepFrame
      step={2}
      title={title}
      sub={sub}
      footer={
        <>
          <button type="button" class="btn" disabled={state === 'installing'} onClick={() => navigate('onboarding')}>
            Back
          </button>
          {state !== 'connected' && (
            <button type="button" class="btn" disabled={state === 'installing'} onClick={() => navigate('setupProjects')}>
              Skip for now
            </button>
          )}
          <button type="button" class="btn btn-primary" disabled={primary.action === null} onClick={() => primary.action?.()}>
            {primary.label}
          </button>
        </>
      }
    >
      <ConnectStatus detecting={state === 'detecting'} connected={state === 'connected'} busy={busy} claude={claude} plugin={plugin} />
      {state === 'missing' && <InstallClaudeNote />}
      {state === 'ready' && <InstallChanges />}
      {log.length > 0 && <InstallLog log={log} />}
      {state === 'failed' && error !== null && <ConnectFailed error={error} found={found} />}
    </StepFrame>
  );
}
