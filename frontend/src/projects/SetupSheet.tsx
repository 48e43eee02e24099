// The set-up sheet: the plan of `vellomar init` for a project, then its application.

import { useEffect, useRef, useState } from 'preact/hooks';
import { ErrorLine, Spinner } from '../components/bits';
import { Sheet } from '../components/Dialogs';
import { vellomarInit } from '../lib/commands';
import { errorText } from '../lib/errors';
import type { CliInitReply, ProjectRef } from '../lib/types';
import { dashboardStore } from '../state/dashboard';
import { closeSheets } from '../state/sheets';
import { showToast } from '../state/toast';

type Phase = 'planning' | 'planned' | 'applying' | 'done' | 'failed';

export function SetupSheet({ project }: { project: ProjectRef }) {
  const [phase, setPhase] = useState<Phase>('planning');
  const [reply, setReply] = useState<CliInitReply | null>(null);
  const [error, setError] = useState<string | null>(null);
  const shown = useRef(true);
  useEffect(() => () => void (shown.current = false), []);

  const update = (fn: () => void) => shown.current && fn();

  const plan = () => {
    setPhase('planning');
    setError(null);
    vellomarInit(project.path, false).then(
      (r) => update(() => {
        setReply(r);
        setPhase(r.ok ? 'planned' : 'failed');
      }),
      (e) => update(() => {
        setError(errorText(e));
        setPhase('failed');
      }),
    );
  };

  const apply = () => {
    setPhase('applying');
    setError(null);
    vellomarInit(project.path, true).then(
      (r) => {
        update(() => {
          setReply(r);
          setPhase(r.ok ? 'done' : 'failed');
        });
        // Even when the sheet was closed meanwhile, a finished set-up is shown and announced.
        if (r.ok) void dashboardStore.refresh().then(() => showToast(`Vellomar is set up in ${project.name}`));
      },
      (e) => update(() => {
        setError(errorText(e));
        setPhase('failed');
      }),
    );
  };

  useEffect(plan, []);

  const busy = phase === 'planning' || phase === 'applying';
  const hint =
    phase === 'planned'
      ? 'Applying backs up every file it takes over to .vellomar/backup/.'
      : busy
        ? 'Running the Vellomar CLI…'
        : '';

  return (
    <Sheet
      wide
      title={phase === 'done' ? `Vellomar is set up in ${project.name}` : `Set up Vellomar in ${project.name}`}
      sub={phase === 'planned' ? 'This is the plan. Nothing has been written yet.' : project.display}
      onClose={closeSheets}
      footer={
        <>
          <span class="sheet-hint">{hint}</span>
          <button type="button" class="btn" disabled={phase === 'applying'} onClick={closeSheets}>
            {phase === 'done' ? 'Close' : 'Cancel'}
          </button>
          {phase === 'planned' && (
            <button type="button" class="btn btn-primary" onClick={apply}>
              Apply plan
            </button>
          )}
          {phase === 'failed' && (
            <button type="button" class="btn btn-primary" onClick={plan}>
              Try again
            </button>
          )}
        </>
      }
    >
      {phase === 'planning' && (
        <p class="status-line">
          <Spinner /> Asking vellomar init for its plan… the first run may download the CLI.
        </p>
      )}
      {phase === 'applying' && (
        <p class="status-line">
          <Spinner /> Applying…
        </p>
      )}
      {reply && (
        <div class="cli-log">
          <div class="cli-command mono">$ {reply.command}</div>
          <pre class="cli-output mono">{reply.output === '' ? '(no output)' : reply.output}</pre>
        </div>
      )}
      {error !== null && <ErrorLine text={error} />}
    </Sheet>
  );
}
