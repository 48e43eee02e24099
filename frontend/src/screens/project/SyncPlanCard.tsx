// The plan of a sync, shown before anything is written, with the buttons that drop or apply it.

import type { CliAction, CliRunReply } from '../../lib/types';
import { canApply } from '../projectsModel';
import { ResultBlock } from '../RunResult';

interface SyncPlanProps {
  plan: CliRunReply;
  running: CliAction | null;
  onCancel: () => void;
  onApply: () => void;
}

export function SyncPlanCard({ plan, running, onCancel, onApply }: SyncPlanProps) {
  return (
    <section class="card wide-card" aria-label="Sync plan">
      <div class="card-head">
        <h2 class="card-title">Sync plan</h2>
        <span class="row-sub">Nothing written yet</span>
      </div>
      <ResultBlock run={plan} />
      <p class="card-line">
        Applying runs <span class="mono">vellomar sync</span>: it rewrites generated files and removes ones no tool produces any more, copying each to
        .vellomar/backup/ first. A file edited by hand is refused, not overwritten.
      </p>
      <div class="row-actions">
        <button type="button" class="btn" disabled={running === 'sync'} onClick={onCancel}>
          Cancel
        </button>
        <button type="button" class="btn btn-primary" disabled={running !== null || !canApply(plan)} onClick={onApply}>
          {running === 'sync' ? 'Syncing…' : 'Apply sync'}
        </button>
      </div>
    </section>
  );
}
