// Onboarding step 2: find Claude Code and install the two plugins that connect it to Pro.

import { useState } from 'preact/hooks';
import { installPlugin, proPluginStatus, startupChecks } from '../../lib/commands';
import { errorText } from '../../lib/errors';
import type { PluginStatus, ProgressStep, StartupChecks } from '../../lib/types';
import { useCommand } from '../../lib/useCommand';
import { useReading, type Reading } from '../../lib/useReading';
import { navigate } from '../../router';
import { updateOnboarding } from '../../state/onboarding';
import { serviceStore } from '../../state/service';
import { ConnectFailed, ConnectStatus, InstallChanges, InstallClaudeNote, InstallLog } from './ConnectSections';
import { StepFrame } from './StepFrame';

type ConnectState = 'detecting' | 'missing' | 'ready' | 'installing' | 'connected' | 'failed';

const on = (p: PluginStatus | null | undefined) => !!p && p.installed && p.enabled;

type Detection = [StartupChecks, PluginStatus | null];

const detect = (): Promise<Detection> => Promise.all([startupChecks(), proPluginStatus().catch(() => null)]);

/** Where an install, once started, has got to; the plugin is set once it is in. */
interface InstallRun {
  state: 'installing' | 'connected' | 'failed';
  plugin: PluginStatus | null;
  error: string | null;
}

function detected({ value, error, reading }: Reading<Detection>): { state: ConnectState; error: string | null } {
  if (reading || (value === null && error === null)) return { state: 'detecting', error: null };
  if (error !== null) return { state: 'failed', error };
  const [checks, pro] = value!;
  if (!checks.claude.found) return { state: 'missing', error: null };
  if (checks.claude.error || checks.plugin.error) return { state: 'failed', error: checks.claude.error ?? checks.plugin.error };
  return { state: on(checks.plugin) && on(pro) ? 'connected' : 'ready', error: null };
}

export function Connect() {
  // Each "Check again" is a reading of its own; what the last one found stays shown meanwhile.
  const [rounds, setRounds] = useState(0);
  const detection = useReading(detect, [rounds], {
    forget: 'error',
    onReply: ([found]) => updateOnboarding({ pluginInstalled: found.plugin.installed }),
  });
  const [run, setRun] = useState<InstallRun | null>(null);
  const [log, setLog] = useState<ProgressStep[]>([]);
  const installing = useCommand({ latest: true });

  const checkAgain = () => {
    installing.drop();
    setRun(null);
    setRounds((n) => n + 1);
  };

  const install = () => {
    const fresh = installing.fresh();
    setRun({ state: 'installing', plugin: null, error: null });
    setLog([]);
    installPlugin((step) => fresh() && setLog((l) => [...l.filter((s) => s.index !== step.index), step].sort((a, b) => a.index - b.index))).then(
      (version) => {
        if (!fresh()) return;
        setRun({ state: 'connected', plugin: { installed: true, enabled: true, version, error: null }, error: null });
        updateOnboarding({ pluginInstalled: true });
        void serviceStore.refresh();
      },
      (e) => {
        if (!fresh()) return;
        setRun({ state: 'failed', plugin: null, error: errorText(e) });
      },
    );
  };

  const { state, error } = run ?? detected(detection);
  const claude = detection.value?.[0].claude ?? null;
  const plugin = run?.plugin ?? detection.value?.[0].plugin ?? null;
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
  else if (state === 'missing' || (state === 'failed' && !found)) primary = { label: 'Check again', action: checkAgain };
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
