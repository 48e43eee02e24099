import { describe, expect, it } from 'vitest';
import { attentionItems, liveLine, panelStatus } from '../src/screens/panel/panelModel';
import type { LiveSession } from '../src/lib/types';
import { dashboardProject, serviceStatus } from './samples';

const NOW = 1_800_000_000_000;
const status = serviceStatus({ connected: [{ sessionId: 's', projectPath: '/p', lastSeen: 1 }], playbookRelease: 'r' });

describe('panel status line', () => {
  it.each([
    [null, 'Checking…', 'stopped'],
    [{ ...status, running: false }, 'Pro service stopped', 'stopped'],
    [{ ...status, pausedUntil: NOW / 1000 + 90 * 60 }, 'Agents paused · 1 h 30 left', 'warn'],
    [status, 'Running · 1 session connected', 'live'],
    [{ ...status, connected: [] }, 'Running · 0 sessions connected', 'live'],
  ])('%j', (s, line, dot) => {
    expect(panelStatus(s, NOW)).toEqual({ line, dot });
  });
});

const session = (more: Partial<LiveSession>): LiveSession => ({ projectPath: '/p', projectName: 'p', sessionId: 's', title: null, branch: null, startedAt: null, lastActivity: 1, lastTool: null, feed: [], ...more });

describe('live session line', () => {
  it.each([
    [session({ title: 'Fix the form', lastTool: 'Edit' }), true, 'paused'],
    [session({ title: 'Fix the form', lastTool: 'Edit' }), false, 'Fix the form'],
    [session({ lastTool: 'Bash' }), false, 'last ran Bash'],
    [session({}), false, 'running'],
  ])('%j paused %s', (s, paused, line) => {
    expect(liveLine(s, paused)).toBe(line);
  });
});

const project = (name: string, exists: boolean, vellomar: boolean) => dashboardProject(name, { exists, vellomar });

describe('attention items', () => {
  it('the Pro plugin first, then missing folders and folders without .vellomar, in order', () => {
    const items = attentionItems({ installed: true, enabled: false, version: '0.1.0', error: null }, [project('ok', true, true), project('gone', false, false), project('bare', true, false)]);
    expect(items).toEqual([
      { title: 'Pro plugin', detail: 'Claude Code can’t reach Pro yet', label: 'Install', route: '/welcome/connect' },
      { title: 'gone', detail: 'Folder no longer exists', label: 'Open', route: '/projects/%2Fhome%2Fsam%2Fgone' },
      { title: 'bare', detail: 'No .vellomar folder', label: 'Open', route: '/projects/%2Fhome%2Fsam%2Fbare' },
    ]);
  });

  it('an unknown plugin status and no dashboard yet give nothing', () => {
    expect(attentionItems(null, [])).toEqual([]);
    expect(attentionItems({ installed: true, enabled: true, version: null, error: null }, [])).toEqual([]);
  });
});
