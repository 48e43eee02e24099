// The removal's steps as they run, and the closing card with the one step left to the user.

import { Spinner } from '../../components/bits';
import { Icon } from '../../components/Icon';
import { quitApp } from '../../lib/commands';
import type { ProgressStep } from '../../lib/types';
import { doneHeadline } from './removalModel';

function StepMark({ state }: { state: ProgressStep['state'] }) {
  if (state === 'running') return <Spinner />;
  if (state === 'done') return <span class="rm-done"><Icon name="check" /></span>;
  return (
    <span class="rm-failed">
      <Icon name="alert" label="Failed" />
    </span>
  );
}

export function StepList({ steps }: { steps: ProgressStep[] }) {
  return (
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
  );
}

export function ClosingCard({ failed, steps, lastStep }: { failed: boolean; steps: ProgressStep[]; lastStep: string }) {
  return (
    <div class="card rm-closing" role="status">
      <p>
        <strong>{failed ? 'The removal stopped before it finished — see the error above.' : doneHeadline(steps)}</strong>
      </p>
      <p>One step is left, and it’s yours: {lastStep}</p>
      <div>
        <button type="button" class="btn btn-primary" onClick={() => void quitApp().catch(() => {})}>
          Quit Vellomar Pro
        </button>
      </div>
    </div>
  );
}
