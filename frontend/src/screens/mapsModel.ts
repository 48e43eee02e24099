// What the feature maps screen derives from `maps_list`: the shown project, the selection and its file.

import type { DashboardProject, FeatureMapItem, MapsReply } from '../lib/types';

export const ARCHITECTURE_FILE = '_architecture.md';
export const DEFAULT_FEATURE_ROOTS = ['src/features', 'src/modules', 'app/features', 'features', 'modules'];

/** A feature's name, or the architecture map. */
export type MapSelection = { kind: 'feature'; name: string } | { kind: 'architecture' } | null;

/** The chosen project while the dashboard lists it, else the first one, else none. */
export function shownProject(projects: DashboardProject[], chosen: string | null): DashboardProject | null {
  return projects.find((p) => p.path === chosen) ?? projects[0] ?? null;
}

/** After a reply: the selection stays when the reply still has it; else the first feature, else the architecture map. */
export function fixSelection(reply: MapsReply, current: MapSelection): MapSelection {
  if (current?.kind === 'architecture') return current;
  if (current?.kind === 'feature' && reply.features.some((f) => f.name === current.name)) return current;
  if (reply.features.length > 0) return { kind: 'feature', name: reply.features[0].name };
  if (reply.architecture.exists) return { kind: 'architecture' };
  return null;
}

export function selectedFeature(reply: MapsReply | null, selection: MapSelection): FeatureMapItem | null {
  if (!reply || selection?.kind !== 'feature') return null;
  return reply.features.find((f) => f.name === selection.name) ?? null;
}

/** The map file the panel reads: none for an unmapped selection. */
export function selectionFile(reply: MapsReply | null, selection: MapSelection): string | null {
  if (!reply || !selection) return null;
  if (selection.kind === 'architecture') return reply.architecture.exists ? ARCHITECTURE_FILE : null;
  const feature = selectedFeature(reply, selection);
  return feature?.mapped ? feature.mapFile : null;
}

export function mapCommand(selection: NonNullable<MapSelection>): string {
  return selection.kind === 'architecture' ? '/vellomar:map architecture' : `/vellomar:map ${selection.name}`;
}

export function mapsCaption(reply: MapsReply | null): string {
  if (!reply) return 'Reading the cartographer’s maps…';
  const { mapped, total, stale } = reply.coverage;
  if (total === 0) return 'No features found';
  return `${mapped} of ${total} features mapped${stale > 0 ? ` · ${stale} out of date` : ''}`;
}

export function coveragePercent(reply: MapsReply): number {
  const { mapped, total } = reply.coverage;
  return total > 0 ? Math.round((mapped / total) * 100) : 0;
}

export function featureLook(f: FeatureMapItem): { pill: string; tone: 'warn' | 'ok' | 'muted'; note: string | null } {
  if (f.stale) return { pill: 'Out of date', tone: 'warn', note: `code changed ${f.changedAt}` };
  return {
    pill: f.mapped ? 'Mapped' : 'Not mapped',
    tone: f.mapped ? 'ok' : 'muted',
    note: f.mappedAt ? `mapped ${f.mappedAt}` : null,
  };
}
