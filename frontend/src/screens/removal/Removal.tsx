// The removal screen: what a removal would touch, the user's choices, the confirmation, the steps
// as they run, and the one step left to the user.

import { useEffect, useState } from 'preact/hooks';
import { useCommand } from '../../lib/useCommand';
import { ErrorLine, Pill, Spinner } from '../../components/bits';
import { ConfirmDialog } from '../../components/Dialogs';
import { Icon } from '../../components/Icon';
import { quitApp, uninstallPlan, uninstallRun } from '../../lib/commands';
import { errorText } from '../../lib/errors';
import type { ProgressStep, ProjectRemovalPlan, UninstallPlan } from '../../lib/types';
import { navigate } from '../../router';
import { doneHeadline, initialTicks, isRestoring, listedPlugins, pluginScope, projectsClause, projectSummary, shortDate, withStep } from './removalModel';
import './removal.css';

type Phase = 'loading' | 'review' | 'running' | 'done';

function ProjectRow({
  project,
  ticked,
  restoring,
  restoreBox,
  onTick,
  onRestore,
}: {
  project: ProjectRemovalPlan;
  ticked: boolean;
  restoring: boolean;
  restoreBox: boolean;
  onTick: (on: boolean) => void;
  onRestore: (on: boolean) => void;
}) {
  return (
    <div class="rm-row">
      <div class="rm-row-text">
        <div class="rm-row-title">{project.name}</div>
        {project.vellomarSource && <div class="rm-danger">This is the Vellomar source repository: removing .vellomar/ ends its own dogfooding. Left unticked.</div>}
        <div class="rm-hint">{projectSummary(project, restoring)}</div>
        {project.notes.map((note) => (
          <div class="rm-hint" key={note}>
            {note}
          </div>
        ))}
        {ticked && restoring && project.keep.length > 0 && (
          <div class="rm-hint">
            kept: <span class="mono">{project.keep.join(', ')}</span>
          </div>
        )}
        {ticked && project.restore.length > 0 && (
          <label class="check rm-restore">
            <input type="checkbox" checked={restoreBox} onChange={(e) => onRestore(e.currentTarget.checked)} />
            <span>
              Restore the originals from .vellomar/backup/
              {project.backupSince !== null && ` (taken ${shortDate(project.backupSince)})`}
            </span>
          </label>
        )}
      </div>
      <input
        type="checkbox"
        class="rm-tick"
        aria-label={`Remove Vellomar from ${project.name}`}
        checked={ticked}
        disabled={!project.vellomar}
        onChange={(e) => onTick(e.currentTarget.checked)}
      />
    </div>
  );
}

function StepMark({ state }: { state: ProgressStep['state'] }) {
  if (state === 'running') return <Spinner />;
  if (state === 'done') return <span class="rm-done"><Icon name="check" /></span>;
  return (
    <span class="rm-failed">
      <Icon name="alert" label="Failed" />
    </span>
  );
}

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
          <section class="rm-group" aria-label="Your projects">
            <h2 class="rm-group-title">Your projects</h2>
            <div class="rm-rows">
              {plan.projects.length === 0 ? (
                <div class="rm-row">No guarded projects.</div>
              ) : (
                plan.projects.map((p, i) => (
                  <ProjectRow
                    key={`${i}:${p.path}`}
                    project={p}
                    ticked={ticked.includes(p.path)}
                    restoring={isRestoring(p.path, ticked, restore)}
                    restoreBox={restore.has(p.path)}
                    onTick={(on) => tick(p.path, on)}
                    onRestore={(on) => setRestoreOf(p.path, on)}
                  />
                ))
              )}
            </div>
            {plan.projects.length > 0 && (
              <p class="rm-note">
                A ticked project loses <span class="mono">.vellomar/</span> — including your rules, which stay in its git history — and by default keeps every other file exactly as it
                is now, so nothing regenerates them any more. Restoring the originals instead puts back the files as they were when the project first adopted Vellomar, which may be long
                ago.
              </p>
            )}
          </section>
          <section class="rm-group" aria-label="Claude Code">
            <h2 class="rm-group-title">Claude Code</h2>
            <div class="rm-rows">
              {!plan.claudeFound ? (
                <div class="rm-row">Claude Code isn’t on this computer; nothing to remove there.</div>
              ) : plugins.length === 0 && plan.marketplaces.length === 0 ? (
                <div class="rm-row">No Vellomar plugins installed.</div>
              ) : (
                <>
                  {plugins.map((p, i) => (
                    <div class="rm-row rm-plugin" key={`p${i}`}>
                      <div class="rm-row-text">
                        <div class="mono">{p.id}</div>
                        <div class="rm-hint">{pluginScope(p)}</div>
                      </div>
                      <Pill tone="muted">Uninstall</Pill>
                    </div>
                  ))}
                  {plan.marketplaces.map((m, i) => (
                    <div class="rm-row rm-market" key={`m${i}`}>
                      <div class="rm-row-text">
                        <div class="mono">{m}</div>
                        <div class="rm-hint">Plugin marketplace</div>
                      </div>
                      <Pill tone="muted">Remove</Pill>
                    </div>
                  ))}
                </>
              )}
            </div>
          </section>
          <section class="rm-group" aria-label="Account and this computer">
            <h2 class="rm-group-title">Account and this computer</h2>
            <div class="rm-rows">
              <div class="rm-row">
                <div class="rm-row-text">
                  <div class="rm-row-title">Sign-in</div>
                  <div class="rm-hint">{plan.signedIn ? 'This computer is signed out of your Vellomar account' : 'Not signed in here'}</div>
                </div>
              </div>
              <div class="rm-row">
                <div class="rm-row-text">
                  <div class="rm-row-title">Start at login</div>
                  <div class="rm-hint">{plan.autostart ? 'Turned off' : 'Already off'}</div>
                </div>
              </div>
              <div class="rm-row">
                <div class="rm-row-text">
                  <div class="rm-row-title">App data</div>
                  <div class="rm-hint mono">{plan.data.length > 0 ? plan.data.join(' · ') : 'none'}</div>
                </div>
              </div>
            </div>
          </section>
          <div class="rm-actions">
            <button type="button" class="btn" onClick={() => navigate('/settings/advanced')}>
              Cancel
            </button>
            <button type="button" class="btn btn-danger" onClick={() => setConfirming(true)}>
              Remove Vellomar…
            </button>
          </div>
        </>
      )}
      {(phase === 'running' || phase === 'done') && (
        <ol class="rm-steps" aria-label="Removal progress" aria-live="polite">
          {steps.map((s) => (
            <li key={s.index} class={`rm-step step-${s.state}`}>
              <StepMark state={s.state} />
              <div class="rm-row-text">
                <span class="mono">{s.label}</span>
                {s.detail !== null && s.detail !== '' && <span class="rm-hint">{s.detail}</span>}
              </div>
            </li>
          ))}
        </ol>
      )}
      {phase === 'done' && plan && (
        <div class="card rm-closing" role="status">
          <p>
            <strong>{error !== null ? 'The removal stopped before it finished — see the error above.' : doneHeadline(steps)}</strong>
          </p>
          <p>One step is left, and it’s yours: {plan.lastStep}</p>
          <div>
            <button type="button" class="btn btn-primary" onClick={() => void quitApp().catch(() => {})}>
              Quit Vellomar Pro
            </button>
          </div>
        </div>
      )}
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
