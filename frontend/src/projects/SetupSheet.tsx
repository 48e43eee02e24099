// The set-up sheet: the plan of `vellomar init` for a project, then its application.

import { useEffect, useState } from 'preact/hooks';
import { useCommand } from '../lib/useCommand';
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
  const shown = useCommand();

  const plan = () => {
    setPhase('planning');
    setError(null);
    void shown.call(
      vellomarInit(project.path, false),
      (r) => {
        setReply(r);
        setPhase(r.ok ? 'planned' : 'failed');
      },
      (e) => {
        setError(errorText(e));
        setPhase('failed');
      },
    );
  };

  const apply = () => {
    setPhase('applying');
    setError(null);
    const isFresh = shown.fresh();
    vellomarInit(project.path, true).then(
      (r) => {
        if (isFresh()) {
          setReply(r);
          setPhase(r.ok ? 'done' : 'failed');
        }
        // Even when the sheet was closed meanwhile, a finished set-up is shown and announced.
        if (r.ok) void dashboardStore.refresh().then(() => showToast(`Vellomar is set up in ${project.name}`));
      },
      (e) => {
        if (!isFresh()) return;
        setError(errorText(e));
        setPhase('failed');
      },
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
