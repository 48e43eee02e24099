import { describe, expect, it } from 'vitest';
import type { DashboardProject, FeatureMapItem, MapsReply, MemoryAgent, MemoryTopic } from '../src/lib/types';
import { coveragePercent, featureLook, fixSelection, mapCommand, mapsCaption, selectionFile, shownProject } from '../src/screens/mapsModel';
import { badges, filterStores, health, memoryCaption, newNoteText, noteFileName, storeLine } from '../src/screens/memoryModel';

const feature = (name: string, over: Partial<FeatureMapItem> = {}): FeatureMapItem => ({
  name,
  dir: `src/features/${name}`,
  mapped: false,
  mappedAt: null,
  entry: null,
  stale: false,
  changedAt: null,
  mapFile: null,
  ...over,
});
const maps = (features: FeatureMapItem[], architecture = false, over: Partial<MapsReply> = {}): MapsReply => ({
  exists: true,
  parents: ['src/features'],
  mapDir: null,
  features,
  architecture: { exists: architecture, mappedAt: null },
  coverage: { mapped: features.filter((f) => f.mapped).length, total: features.length, stale: features.filter((f) => f.stale).length },
  ...over,
});

describe('feature maps', () => {
  const p = (path: string) => ({ path, name: path }) as DashboardProject;

  it('shows the chosen project while listed, else the first', () => {
    expect(shownProject([p('a'), p('b')], 'b')?.path).toBe('b');
    expect(shownProject([p('a'), p('b')], 'gone')?.path).toBe('a');
    expect(shownProject([], 'a')).toBeNull();
  });

  it.each([
    ['a feature the reply still has stays', maps([feature('a'), feature('b')]), { kind: 'feature', name: 'b' }, { kind: 'feature', name: 'b' }],
    ['a feature that is gone falls to the first', maps([feature('a')]), { kind: 'feature', name: 'b' }, { kind: 'feature', name: 'a' }],
    ['nothing falls to the first feature', maps([feature('a')], true), null, { kind: 'feature', name: 'a' }],
    ['no features fall to the architecture map', maps([], true), null, { kind: 'architecture' }],
    ['no features and no architecture map select nothing', maps([]), null, null],
    ['the architecture map stays', maps([feature('a')], true), { kind: 'architecture' }, { kind: 'architecture' }],
  ] as const)('%s', (_, reply, current, next) => {
    expect(fixSelection(reply, current)).toEqual(next);
  });

  it('reads the map file of a mapped selection only', () => {
    const reply = maps([feature('a', { mapped: true, mapFile: 'a.md' }), feature('b')], true);
    expect(selectionFile(reply, { kind: 'feature', name: 'a' })).toBe('a.md');
    expect(selectionFile(reply, { kind: 'feature', name: 'b' })).toBeNull();
    expect(selectionFile(reply, { kind: 'architecture' })).toBe('_architecture.md');
    expect(selectionFile(maps([]), { kind: 'architecture' })).toBeNull();
  });

  it('a project with features but no maps', () => {
    const reply = maps([feature('auth'), feature('cart')]);
    expect(mapsCaption(reply)).toBe('0 of 2 features mapped');
    expect(coveragePercent(reply)).toBe(0);
    expect(featureLook(reply.features[0])).toEqual({ pill: 'Not mapped', tone: 'muted', note: null });
    expect(mapCommand(fixSelection(reply, null)!)).toBe('/vellomar:map auth');
  });

  it('captions, coverage and looks', () => {
    expect(mapsCaption(null)).toBe('Reading the cartographer’s maps…');
    expect(mapsCaption(maps([]))).toBe('No features found');
    const reply = maps([feature('a', { mapped: true }), feature('b', { mapped: true, stale: true, changedAt: '2026-11-20', mappedAt: '2026-09-14' }), feature('c')]);
    expect(mapsCaption(reply)).toBe('2 of 3 features mapped · 1 out of date');
    expect(coveragePercent(reply)).toBe(67);
    expect(featureLook(reply.features[1])).toEqual({ pill: 'Out of date', tone: 'warn', note: 'code changed 2026-11-20' });
    expect(featureLook(feature('d', { mapped: true, mappedAt: '2026-01-02' }))).toEqual({ pill: 'Mapped', tone: 'ok', note: 'mapped 2026-01-02' });
    expect(mapCommand({ kind: 'architecture' })).toBe('/vellomar:map architecture');
  });
});

describe('memory', () => {
  const note = (file: string, over: Partial<MemoryTopic> = {}): MemoryTopic => ({
    file,
    title: file.replace('.md', ''),
    size: 1,
    modified: null,
    indexed: true,
    mapped: null,
    entry: null,
    staleSince: null,
    duplicateOf: null,
    ...over,
  });
  const store = (agent: string, topics: MemoryTopic[], over: Partial<MemoryAgent> = {}): MemoryAgent => ({
    projectPath: '/p/web',
    projectName: 'web',
    scope: 'project',
    agent,
    indexEntries: topics.length,
    indexLines: topics.length,
    indexTooLong: false,
    topics,
    orphans: [],
    ...over,
  });
  const builder = store('builder', [note('a.md', { indexed: false, duplicateOf: 'b.md', staleSince: '2026-01-01' }), note('b.md', { duplicateOf: 'a.md' }), note('plain.md')]);
  const empty = store('tester', []);
  const cartographer = store('feature-cartographer', [note('map.md', { mapped: '2026-01-01' })], { indexTooLong: true, projectName: 'api' });

  it('orders a note’s badges', () => {
    expect(badges(builder.topics[0])).toEqual(['Not in index', 'Duplicate', 'Stale']);
    expect(badges(builder.topics[2])).toEqual([]);
  });

  it.each([
    ['all', '', [['builder', 3], ['tester', 0], ['feature-cartographer', 1]]],
    ['issues', '', [['builder', 2]]],
    ['all', 'PLAIN', [['builder', 1]]],
    ['all', 'cartographer', [['feature-cartographer', 1]]],
    ['all', 'api', [['feature-cartographer', 1]]],
    ['all', 'nothing', []],
    ['issues', 'plain', []],
  ] as const)('tab %s with %j', (tab, query, shown) => {
    expect(filterStores([builder, empty, cartographer], tab, query).map((x) => [x.store.agent, x.notes.length])).toEqual(shown);
  });

  it('counts the health over the whole list', () => {
    expect(health([builder, empty, cartographer])).toEqual({ notIndexed: 1, duplicates: 2, stale: 1, tooLong: 1, care: 2 });
  });

  it('captions and store lines', () => {
    expect(memoryCaption(null)).toBe('Reading agent memory…');
    expect(memoryCaption([builder])).toBe('3 notes in 1 store');
    expect(memoryCaption([builder, empty])).toBe('3 notes in 2 stores');
    expect(storeLine(cartographer)).toBe('api · project · 1 index entry, 1 notes');
    expect(storeLine(empty)).toBe('web · project · 0 index entries, 0 notes');
  });
});

describe('new notes', () => {
  it.each([
    ['Ideas: Phase 2 / Q3!', 'ideas-phase-2-q3.md'],
    ['!!! ???', 'note.md'],
    ['', 'note.md'],
    ['Café au lait', 'caf-au-lait.md'],
    ['x'.repeat(80), `${'x'.repeat(60)}.md`],
    ['--Leading and trailing--', 'leading-and-trailing.md'],
  ])('%j gets the file name %s', (title, file) => expect(noteFileName(title)).toBe(file));

  it('writes the title as a heading over the note', () => {
    expect(newNoteText('  Ideas  ', '\n first line\nsecond  \n')).toBe('# Ideas\n\nfirst line\nsecond\n');
  });
});
