// The removal's group of guarded projects: a row each to tick, with what removing would keep or restore.

import type { ProjectRemovalPlan } from '../../lib/types';
import { isRestoring, projectSummary, shortDate } from './removalModel';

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

interface ProjectsGroupProps {
  projects: ProjectRemovalPlan[];
  ticked: string[];
  restore: ReadonlySet<string>;
  onTick: (path: string, on: boolean) => void;
  onRestore: (path: string, on: boolean) => void;
}

export function ProjectsGroup({ projects, ticked, restore, onTick, onRestore }: ProjectsGroupProps) {
  return (
    <section class="rm-group" aria-label="Your projects">
      <h2 class="rm-group-title">Your projects</h2>
      <div class="rm-rows">
        {projects.length === 0 ? (
          <div class="rm-row">No guarded projects.</div>
        ) : (
          projects.map((p, i) => (
            <ProjectRow
              key={`${i}:${p.path}`}
              project={p}
              ticked={ticked.includes(p.path)}
              restoring={isRestoring(p.path, ticked, restore)}
              restoreBox={restore.has(p.path)}
              onTick={(on) => onTick(p.path, on)}
              onRestore={(on) => onRestore(p.path, on)}
            />
          ))
        )}
      </div>
      {projects.length > 0 && (
        <p class="rm-note">
          A ticked project loses <span class="mono">.vellomar/</span> — including your rules, which stay in its git history — and by default keeps every other file exactly as it
          is now, so nothing regenerates them any more. Restoring the originals instead puts back the files as they were when the project first adopted Vellomar, which may be long
          ago.
        </p>
      )}
    </section>
  );
}
