// The removal screen: what a removal would touch, the user's choices, the confirmation, the steps
// as they run, and the one step left to the user.

import { useEffect, useState } from 'preact/hooks';
import { useCommand } from '../../lib/useCommand';
import { ErrorLine } from '../../components/bits';
import { ConfirmDialog } from '../../components/Dialogs';
import { uninstallPlan, uninstallRun } from '../../lib/commands';
import { errorText } from '../../lib/errors';
import type { ProgressStep, UninstallPlan } from '../../lib/types';
import { navigate } from '../../router';
import { AccountGroup, ClaudeGroup } from './PlanGroups';
import { ClosingCard, StepList } from './Progress';
import { ProjectsGroup } from './ProjectsGroup';
import { initialTicks, listedPlugins, projectsClause, withStep } from './removalModel';
import './removal.css';

type Phase = 'loading' | 'review' | 'running' | 'done';

export function Removal() {
  const [phase, setPhase] = useState<Phase>('loading');
  const [plan, setPlan] = useState<UninstallPlan | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [ticked, setTicked] = useState<string[]>([]);
  const [restore, setRestore] = useState<ReadonlySet<string>>(new Set());
  const [confirming, setConfirming] = useState(false);
  const [steps, setSteps] = useState<ProgressStep[]>([]);
  const planning = useCommand();

  useEffect(() => {
    void planning.call(
      uninstallPlan(),
      (p) => {
        setPlan(p);
        setTicked(initialTicks(p));
        setPhase('review');
      },
      (e) => setError(errorText(e)),
    );
  }, []);

  const tick = (path: string, on: boolean) => setTicked((t) => (on ? (t.includes(path) ? t : [...t, path]) : t.filter((p) => p !== path)));
  const setRestoreOf = (path: string, on: boolean) =>
    setRestore((r) => {
      const next = new Set(r);
      if (on) next.add(path);
      else next.delete(path);
      return next;
    });

  const run = async () => {
    setConfirming(false);
    setPhase('running');
    setSteps([]);
    setError(null);
    const choices = ticked.map((path) => ({ path, restore: restore.has(path) }));
    try {
      const finished = await uninstallRun(choices, (step) => setSteps((s) => withStep(s, step)));
      setSteps(finished);
    } catch (e) {
      setError(errorText(e));
    }
    setPhase('done');
  };

  const plugins = plan ? listedPlugins(plan.plugins, ticked) : [];
  return (
    <section class="rm">
      <header class="rm-head">
        <p class="rm-caption">Settings › Advanced</p>
        <h1 class="screen-title">Remove Vellomar</h1>
      </header>
      {error !== null && (
        <div class="card rm-error">
          <ErrorLine text={error} />
        </div>
      )}
      {phase === 'loading' && error === null && <p class="status-line">Looking at what Vellomar put on this computer…</p>}
      {phase === 'review' && plan && (
        <>
          <p class="rm-lead">This takes Vellomar off this computer. Nothing changes until you confirm, and each part below says exactly what happens.</p>
          <ProjectsGroup projects={plan.projects} ticked={ticked} restore={restore} onTick={tick} onRestore={setRestoreOf} />
          <ClaudeGroup plan={plan} plugins={plugins} />
          <AccountGroup plan={plan} />
          <div class="rm-actions">
            <button type="button" class="btn" onClick={() => navigate('settingsAdvanced')}>
              Cancel
            </button>
            <button type="button" class="btn btn-danger" onClick={() => setConfirming(true)}>
              Remove Vellomar…
            </button>
          </div>
        </>
      )}
      {(phase === 'running' || phase === 'done') && <StepList steps={steps} />}
      {phase === 'done' && plan && <ClosingCard failed={error !== null} steps={steps} lastStep={plan.lastStep} />}
      {confirming && (
        <ConfirmDialog
          title="Remove Vellomar?"
          confirmLabel="Remove"
          body={
            <p>
              {projectsClause(ticked, restore)} The Vellomar plugins are uninstalled from Claude Code, this computer is signed out and the app’s data is deleted. This can’t be undone
              from the app.
            </p>
          }
          onConfirm={() => void run()}
          onCancel={() => setConfirming(false)}
        />
      )}
    </section>
  );
}
