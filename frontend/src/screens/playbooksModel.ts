// What the playbooks screen derives: each role's look, the caption and the fetch figures.

import { pauseTimeLeft, relativeAge } from '../lib/helpers';
import type { PlaybookInfo, ServiceStatus } from '../lib/types';
import type { GlyphName } from './Glyph';

const LOOKS: Record<string, { colour: string; glyph: GlyphName }> = {
  orchestrator: { colour: '#4F6FA8', glyph: 'graph' },
  architect: { colour: '#7A5CFA', glyph: 'compass' },
  builder: { colour: '#2E8B6B', glyph: 'pen' },
  tester: { colour: '#C2603A', glyph: 'flask' },
  reviewer: { colour: '#B24C7A', glyph: 'eye' },
  documenter: { colour: '#55596B', glyph: 'document' },
  'feature-cartographer': { colour: '#1FA58F', glyph: 'map' },
};

export function roleLook(role: string): { colour: string; glyph: GlyphName } {
  return LOOKS[role] ?? { colour: '#55596B', glyph: 'document' };
}

export function playbooksCaption(status: ServiceStatus | null, nowMs = Date.now()): string {
  if (!status) return 'Checking the Pro service…';
  if (!status.running) return 'Pro service stopped: agents run without playbooks';
  if (status.pausedUntil !== null) return `Paused for ${pauseTimeLeft(status.pausedUntil, nowMs)}: agents run without playbooks`;
  return 'Served to agents by the Pro service';
}

export const fetchesText = (n: number) => `${n} ${n === 1 ? 'fetch' : 'fetches'}`;

/** The line under the fetch count: when it was last fetched, or that it never was. */
export function lastFetchText(p: PlaybookInfo, now?: number): string {
  return p.lastFetch === null ? 'not fetched yet' : `last ${relativeAge(p.lastFetch, now)}`;
}

/** The chosen role when the list has it, else the list's first. */
export function shownRole(list: PlaybookInfo[], chosen: string): PlaybookInfo | null {
  return list.find((p) => p.role === chosen) ?? list[0] ?? null;
}
