import { describe, expect, it } from 'vitest';
import type { CliRunReply } from '../src/lib/types';
import {
  canApply,
  doctorHint,
  fileStatusTone,
  filterProjects,
  isAbsolutePath,
  parseDoctor,
  resultLook,
  resultOutput,
  shownFiles,
  sizeText,
  tabCounts,
} from '../src/screens/projectsModel';
import { dashboardProject } from './samples';

const run = (action: CliRunReply['action'], exitCode: number | null, stdout = '', stderr = ''): CliRunReply => ({ action, command: 'vellomar', exitCode, stdout, stderr });

describe('run results', () => {
  it.each([
    ['check', null, 'danger', 'Stopped — it ran too long'],
    ['sync', 2, 'danger', 'Couldn’t run — see the output'],
    ['check', 0, 'ok', 'In sync — sync would change nothing'],
    ['check', 1, 'warn', 'Drift — generated files don’t match .vellomar/'],
    ['sync-dry-run', 0, 'ok', 'Sync plan ready'],
    ['sync-dry-run', 1, 'warn', 'Sync would refuse some files'],
    ['sync', 0, 'ok', 'Synced'],
    ['sync', 3, 'warn', 'Sync didn’t finish — some files were refused'],
    ['doctor', 0, 'ok', 'Doctor report'],
    ['doctor', 1, 'danger', 'Doctor failed'],
  ] as const)('%s exiting %s reads %s "%s"', (action, code, tone, title) => {
    expect(resultLook(run(action, code))).toEqual({ tone, title });
  });

  it.each([
    [1, true],
    [0, true],
    [2, false],
    [null, false],
  ])('a dry run exiting %s can be applied: %s', (code, ok) => expect(canApply(run('sync-dry-run', code))).toBe(ok));

  it('joins the non-empty outputs without their trailing white space', () => {
    expect(resultOutput(run('check', 1, 'drift\n\n', '  warn  \n'))).toBe('drift\n  warn');
    expect(resultOutput(run('check', 1, '\n', ''))).toBe('');
    expect(resultOutput(run('check', 1, '', 'only err\n'))).toBe('only err');
  });
});

describe('doctor report', () => {
  it.each(['not json', '{"tools": {}}', '[]', 'null', '{}'])('%j is no report', (out) => expect(parseDoctor(out)).toBeNull());

  it('reads the fields it shows and ignores the rest', () => {
    const report = parseDoctor(
      JSON.stringify({
        version: 3,
        tools: [
          { name: 'claude', toolName: 'Claude Code', detected: true, enabled: true, loadedCount: 2, loadedTokens: 1200, files: [{ pattern: 'CLAUDE.md', paths: ['CLAUDE.md', 7], status: 'generated', loaded: true, tokens: 1200 }] },
          { name: 'cursor', toolName: 'Cursor', detected: true, enabled: false, loadedTokens: 300, files: [{ pattern: '.cursorrules', paths: [], status: 'missing' }, { pattern: 'x', paths: [], status: 'absent' }] },
          { name: 'zed', detected: false, enabled: false, loadedTokens: 999 },
          'garbage',
        ],
        warnings: [{ code: 'w1', message: 'careful' }],
      }),
    )!;
    expect(report.tools[0].files[0].paths).toEqual(['CLAUDE.md']);
    expect(report.tools[3]).toMatchObject({ name: '', detected: false, files: [] });
    expect(doctorHint(report, String)).toBe('2 tools configured · ~1500 tokens loaded in all');
    expect(shownFiles(report.tools[1]).map((f) => f.pattern)).toEqual(['.cursorrules']);
    expect(report.warnings).toEqual([{ code: 'w1', message: 'careful' }]);
  });

  it('counts one tool in the singular, and groups digits', () => {
    const report = parseDoctor(JSON.stringify({ tools: [{ enabled: true, loadedTokens: 12345 }] }))!;
    expect(doctorHint(report, (n) => n.toLocaleString('en-US'))).toBe('1 tool configured · ~12,345 tokens loaded in all');
  });

  it.each([
    ['generated', 'ok'],
    ['drifted', 'warn'],
    ['stale', 'warn'],
    ['missing', 'warn'],
    ['unmanaged', 'muted'],
    ['not-probed', 'muted'],
    ['something new', 'muted'],
  ])('status %s has the %s tone', (status, tone) => expect(fileStatusTone(status)).toBe(tone));
});

describe('projects list', () => {
  const p = dashboardProject;
  const list = [p('Atlas', { live: true }), p('billing', { vellomar: false }), p('gone', { exists: false, vellomar: false }), p('docs')];

  it('counts every tab before the search; missing folders and ones without .vellomar need attention', () => {
    expect(tabCounts(list)).toEqual({ all: 4, attention: 2, live: 1 });
  });

  it.each([
    ['all', '', ['Atlas', 'billing', 'gone', 'docs']],
    ['attention', '', ['billing', 'gone']],
    ['live', '', ['Atlas']],
    ['all', '  ATL ', ['Atlas']],
    ['all', '~/do', ['docs']],
    ['attention', 'atlas', []],
    ['all', '   ', ['Atlas', 'billing', 'gone', 'docs']],
  ] as const)('tab %s with %j', (tab, query, names) => {
    expect(filterProjects(list, tab, query).map((x) => x.name)).toEqual(names);
  });
});

it.each([
  ['/Users/me/app', true],
  ['C:\\code\\app', true],
  ['d:/code', true],
  ['relative/path', false],
  ['C:code', false],
  ['', false],
])('%j is absolute: %s', (path, abs) => expect(isAbsolutePath(path)).toBe(abs));

it.each([
  [0, '0 B'],
  [1023, '1023 B'],
  [1024, '1.0 KB'],
  [2350, '2.3 KB'],
])('%i bytes read %s', (bytes, text) => expect(sizeText(bytes)).toBe(text));
