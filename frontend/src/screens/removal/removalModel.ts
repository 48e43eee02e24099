// What the removal screen says about a plan: the projects' summaries, the confirmation's projects
// clause, the plugin rows that apply and the closing note.

import { counted } from '../../lib/helpers';
import type { InstalledPlugin, ProgressStep, ProjectRemovalPlan, UninstallPlan } from '../../lib/types';

/** A Unix time as a short date in the user's locale. */
export function shortDate(t: number): string {
  return new Date(t * 1000).toLocaleDateString(undefined, { dateStyle: 'short' });
}

export function projectSummary(project: ProjectRemovalPlan, restoring: boolean, date = shortDate): string {
  if (!project.vellomar) return 'No .vellomar/ here — nothing to clean';
  if (!restoring) return 'Keeps every file as it is; removes .vellomar/';
  const parts: string[] = [];
  if (project.restore.length > 0) {
    const since = project.backupSince !== null ? ` (from ${date(project.backupSince)})` : '';
    parts.push(`${counted(project.restore.length, 'original')} restored${since}`);
  }
  if (project.delete.length > 0) parts.push(`${counted(project.delete.length, 'generated file')} removed`);
  if (project.keep.length > 0) parts.push(`${counted(project.keep.length, 'edited file')} kept`);
  return parts.length > 0 ? parts.join(' · ') : 'Only .vellomar/ is removed';
}

/** The projects first ticked: those with `.vellomar` that are not the tool's own source, in the plan's order. */
export function initialTicks(plan: UninstallPlan): string[] {
  const ticked: string[] = [];
  for (const p of plan.projects) if (p.vellomar && !p.vellomarSource && !ticked.includes(p.path)) ticked.push(p.path);
  return ticked;
}

/** Restoring counts for a ticked project whose box is ticked. */
export function isRestoring(path: string, ticked: readonly string[], restore: ReadonlySet<string>): boolean {
  return ticked.includes(path) && restore.has(path);
}

export function projectsClause(ticked: readonly string[], restore: ReadonlySet<string>): string {
  if (ticked.length === 0) return 'No project is changed.';
  const restoring = ticked.filter((p) => restore.has(p)).length;
  let text = `${counted(ticked.length, 'project')} lose .vellomar/`;
  if (restoring > 0) text += `, ${counted(restoring, 'project')} with their originals restored`;
  return `${text}.`;
}

/** Plugins listed: those of no project and those of a ticked project. */
export function listedPlugins(plugins: readonly InstalledPlugin[], ticked: readonly string[]): InstalledPlugin[] {
  return plugins.filter((p) => p.project === null || ticked.includes(p.project));
}

export function pluginScope(plugin: InstalledPlugin): string {
  return plugin.project === null ? `${plugin.scope} scope` : `${plugin.scope} scope in ${plugin.project}`;
}

/** An event's step put into the list: it replaces the step of its index or joins in index order. */
export function withStep(steps: readonly ProgressStep[], step: ProgressStep): ProgressStep[] {
  return [...steps.filter((s) => s.index !== step.index), step].sort((a, b) => a.index - b.index);
}

export function doneHeadline(steps: readonly ProgressStep[]): string {
  const failed = steps.filter((s) => s.state === 'failed').length;
  return failed === 0 ? 'Vellomar is removed.' : `Done, with ${counted(failed, 'step')} that didn’t work — see above.`;
}
