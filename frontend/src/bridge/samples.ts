// Sample data of the browser preview: enough to show every screen.

import type {
  ActivityItem,
  CliAction,
  CliRunReply,
  DashboardProject,
  LiveSession,
  MapsReply,
  MemoryAgent,
  MemoryTopic,
  PlaybookInfo,
  ProjectInfo,
  ProjectSummary,
  ServiceStatus,
  SessionDetail,
  SessionFeedItem,
  SessionSummary,
} from '../lib/types';

export const SAMPLE_HOME = '/Users/alex';

export const SAMPLE_PROJECT_NAMES = ['atlas-web', 'billing-api', 'field notes', 'mobile-app', 'infra'];

const HOUR = 3600;
const DAY = 86400;

export function nowSecs(): number {
  return Math.floor(Date.now() / 1000);
}

function samplePath(name: string): string {
  return `${SAMPLE_HOME}/code/${name}`;
}

/** The sample projects as `discover_projects` gives them: the first used now, each next 3 days earlier. */
export function sampleSummaries(now = nowSecs()): ProjectSummary[] {
  return SAMPLE_PROJECT_NAMES.map((name, i) => ({
    path: samplePath(name),
    display: `~/code/${name}`,
    name,
    git: name !== 'field notes',
    vellomar: name === 'atlas-web' || name === 'billing-api',
    lastUsed: now - i * 3 * DAY,
  }));
}

export function sampleDashboardProjects(guarded: string[], now = nowSecs()): DashboardProject[] {
  const known = new Map(sampleSummaries(now).map((s) => [s.path, s]));
  return guarded.map((path, i) => {
    const summary = known.get(path);
    const name = summary?.name ?? (path.split(/[/\\]/).filter(Boolean).pop() || path);
    return {
      path,
      display: summary?.display ?? path,
      name,
      git: summary?.git ?? false,
      vellomar: summary?.vellomar ?? false,
      lastUsed: null,
      exists: summary !== undefined && name !== 'infra',
      sessionsThisWeek: summary ? 7 - Math.min(i, 6) : 0,
      lastActivity: summary ? now - (i === 0 ? 30 : i * 5 * HOUR) : null,
      live: summary !== undefined && i === 0,
    };
  });
}

export function sampleLive(projects: DashboardProject[], now = nowSecs()): LiveSession[] {
  return projects
    .filter((p) => p.live)
    .map((p) => ({
      projectPath: p.path,
      projectName: p.name,
      sessionId: '3f2a9c1e-5d7b-4e0a-9b61-2c8d4f7a1e30',
      title: 'Tidy the checkout form validation',
      branch: 'feature/checkout-form',
      startedAt: now - 47 * 60,
      lastActivity: now - 30,
      lastTool: 'Edit',
      feed: [
        { role: 'you', text: 'The card number field accepts letters. Can you fix the validation?', time: now - 40 * 60 },
        { role: 'claude', text: 'I’ll tighten the validator and add a test for mixed input.', time: now - 39 * 60 },
        { role: 'you', text: 'Also keep the error text under the field, not in a toast.', time: now - 20 * 60 },
        { role: 'claude', text: 'Done: the message now sits under the field and the tests pass.', time: now - 60 },
      ],
    }));
}

export function sampleRecentSessions(now = nowSecs()): number[] {
  return [0, 2, 5, 20, 30, 50, 75, 100, 130, 160].map((h) => now - h * HOUR);
}

/** The roles of the built-in playbook table, in its order: the order of every list of roles. */
export const PLAYBOOK_ROLES = ['orchestrator', 'architect', 'builder', 'tester', 'reviewer', 'documenter', 'feature-cartographer'];

export function sampleServiceStatus(pausedUntil: number | null, guarded: string[], now = nowSecs()): ServiceStatus {
  return {
    running: true,
    error: null,
    port: 47821,
    startedAt: now - 2 * HOUR,
    pausedUntil: pausedUntil !== null && pausedUntil > now ? pausedUntil : null,
    hooksServed: 128,
    editsHeld: 3,
    toolCalls: 42,
    lastHookAt: now - 30,
    connected: [{ sessionId: '3f2a9c1e-5d7b-4e0a-9b61-2c8d4f7a1e30', projectPath: guarded[0] ?? samplePath('atlas-web'), lastSeen: now - 30 }],
    playbookRelease: '2026.10.2',
    roles: PLAYBOOK_ROLES,
  };
}

export const SAMPLE_CLAUDE_PATH = '~/.local/bin/claude';
export const SAMPLE_CLAUDE_VERSION = '2.1.347';
export const SAMPLE_PLUGIN_VERSION = '0.1.0';
/** The one code the sample account service refuses. */
export const SAMPLE_BAD_CODE = '000000';

/** A project's information in the preview: set up as the sample projects say, else a set-up sample. */
export function sampleProjectInfo(path: string, now = nowSecs()): ProjectInfo {
  const known = sampleSummaries(now).find((s) => s.path === path);
  const name = known?.name ?? (path.split(/[/\\]/).filter(Boolean).pop() || path);
  const exists = known ? name !== 'infra' : true;
  const vellomar = known ? known.vellomar : true;
  const setUp = exists && vellomar;
  return {
    path,
    name,
    display: known?.display ?? path,
    exists,
    git: known?.git ?? true,
    branch: exists && (known?.git ?? true) ? 'main' : null,
    vellomar: exists && vellomar,
    tools: setUp ? ['claude', 'cursor', 'codex'] : [],
    rules: setUp
      ? [
          { file: 'architecture.md', bytes: 2350, title: 'Architecture and boundaries' },
          { file: 'style.md', bytes: 812, title: null },
        ]
      : [],
    artifacts: setUp
      ? [
          { path: 'CLAUDE.md', adapter: 'claude', kind: 'instructions', exists: true },
          { path: 'AGENTS.md', adapter: 'codex', kind: 'instructions', exists: true },
          { path: '.cursor/rules/project.mdc', adapter: 'cursor', kind: 'rules', exists: false },
        ]
      : [],
    backups: setUp ? 2 : 0,
    syncedAt: setUp ? now - HOUR : null,
  };
}

export const SAMPLE_DOCTOR_REPORT = {
  tools: [
    {
      name: 'claude',
      toolName: 'Claude Code',
      detected: true,
      enabled: true,
      loadedCount: 2,
      loadedTokens: 1840,
      files: [
        { pattern: 'CLAUDE.md', paths: ['CLAUDE.md'], status: 'generated', shadowed: false, loaded: true, tokens: 1420 },
        { pattern: '.claude/rules/*.md', paths: [], status: 'missing', shadowed: false, loaded: false, tokens: 0 },
      ],
    },
    {
      name: 'cursor',
      toolName: 'Cursor',
      detected: true,
      enabled: false,
      loadedCount: 1,
      loadedTokens: 420,
      files: [{ pattern: '.cursorrules', paths: ['.cursorrules'], status: 'unmanaged', shadowed: true, loaded: true, tokens: 420 }],
    },
    { name: 'zed', toolName: 'Zed', detected: false, enabled: false, loadedCount: 0, loadedTokens: 0, files: [] },
  ],
  warnings: [{ code: 'shadowed-file', message: '.cursorrules is outranked by .cursor/rules/ and never loads.' }],
};

/** A run of the vellomar tool as the preview answers it, through npx. */
export function sampleRun(action: CliAction): CliRunReply {
  const args: Record<CliAction, string> = {
    check: 'check',
    sync: 'sync',
    'sync-dry-run': 'sync --dry-run',
    doctor: 'doctor --json',
  };
  const command = `npx --yes vellomar@latest --no-color ${args[action]}`;
  switch (action) {
    case 'check':
      return { action, command, exitCode: 1, stdout: 'drift: .cursor/rules/project.mdc is missing\n', stderr: '' };
    case 'doctor':
      return { action, command, exitCode: 0, stdout: JSON.stringify(SAMPLE_DOCTOR_REPORT, null, 2), stderr: '' };
    case 'sync':
      return { action, command, exitCode: 0, stdout: 'wrote .cursor/rules/project.mdc\n', stderr: '' };
    default:
      return { action, command, exitCode: 0, stdout: 'would write .cursor/rules/project.mdc\n', stderr: '' };
  }
}

const SAMPLE_SESSION_TITLES = ['Tidy the checkout form validation', 'Retry failed invoice webhooks', null, 'Offline sync for the notes list'];

/** One sample session for each of the first four guarded sample projects, live where the project is. */
export function sampleSessions(guarded: string[], now = nowSecs()): SessionSummary[] {
  return sampleDashboardProjects(guarded, now)
    .filter((p) => p.exists)
    .slice(0, 4)
    .map((p, i) => {
      const last = p.lastActivity ?? now - (i + 1) * 6 * HOUR;
      return {
        projectPath: p.path,
        projectName: p.name,
        sessionId: p.live ? '3f2a9c1e-5d7b-4e0a-9b61-2c8d4f7a1e30' : `0b7d4e2a-1c3f-4a5b-8d9e-${String(i).padStart(12, '0')}`,
        title: SAMPLE_SESSION_TITLES[i],
        branch: i === 2 ? null : i === 0 ? 'feature/checkout-form' : 'main',
        startedAt: i === 3 ? null : last - [47, 61, 36 * 60][i] * 60,
        lastActivity: last,
        live: p.live,
        bytes: [1_482_113, 999_999, 200, 56_400][i],
      };
    });
}

/** The sample session with this project and id, with a five-item feed and its tallies; another id is gone. */
export function sampleSessionDetail(guarded: string[], projectPath: string, sessionId: string, now = nowSecs()): SessionDetail {
  const session = sampleSessions(guarded, now).find((s) => s.projectPath === projectPath && s.sessionId === sessionId);
  if (!session) throw 'That session’s transcript is gone.';
  const t = session.lastActivity;
  const item = (kind: SessionFeedItem['kind'], text: string, ago: number, tool: string | null = null): SessionFeedItem => ({ kind, text, tool, time: t - ago, sidechain: false });
  const feed = [
    item('prompt', `${session.title ?? 'Have a look at the failing test'}, please.\nKeep the change small.`, 9 * 60),
    item('tool', `${session.projectPath}/src/features/checkout/CheckoutForm.tsx`, 8 * 60, 'Read'),
    item('tool', `${session.projectPath}/src/features/checkout/validate.ts`, 6 * 60, 'Edit'),
    item('tool', 'npm test -- checkout', 4 * 60, 'Bash'),
    item('reply', 'Done: the form now checks the card number and the postcode as they are typed, and the checkout tests pass.', 2 * 60),
  ];
  return {
    ...session,
    prompts: 1,
    replies: 1,
    toolCalls: 3,
    tools: [
      { name: 'Bash', count: 1 },
      { name: 'Edit', count: 1 },
      { name: 'Read', count: 1 },
    ],
    feed,
    truncated: false,
  };
}

export function sampleMaps(): MapsReply {
  return {
    exists: true,
    parents: ['src/features'],
    mapDir: '.claude/maps',
    features: [
      { name: 'checkout', dir: 'src/features/checkout', mapped: true, mappedAt: '2026-11-02', entry: 'src/features/checkout/index.ts', stale: false, changedAt: null, mapFile: 'checkout.md' },
      { name: 'billing', dir: 'src/features/billing', mapped: true, mappedAt: '2026-09-14', entry: 'src/features/billing/index.ts', stale: true, changedAt: '2026-11-20', mapFile: 'billing.md' },
      { name: 'search', dir: 'src/features/search', mapped: false, mappedAt: null, entry: null, stale: false, changedAt: null, mapFile: null },
    ],
    architecture: { exists: true, mappedAt: '2026-10-30' },
    coverage: { mapped: 2, total: 3, stale: 1 },
  };
}

const SAMPLE_MAP_TEXTS: Record<string, string> = {
  '_architecture.md': '---\nmapped: 2026-10-30\n---\n# Architecture\n\nA web client over one API; features live in src/features/ and share src/lib/.',
  'checkout.md': '---\nmapped: 2026-11-02\nentry: src/features/checkout/index.ts\n---\n# Checkout\n\nThe cart, the payment form and the order summary.',
  'billing.md': '---\nmapped: 2026-09-14\nentry: src/features/billing/index.ts\n---\n# Billing\n\nInvoices, webhooks and retries.',
};

export const sampleMapText = (file: string) => SAMPLE_MAP_TEXTS[file] ?? '';

/** The one sample project whose agents keep memory in the preview. */
export const SAMPLE_MEMORY_PROJECT = samplePath('atlas-web');

export function sampleMemory(stale: boolean, now = nowSecs()): MemoryAgent[] {
  const note = (file: string, title: string, over: Partial<MemoryTopic> = {}): MemoryTopic => ({
    file,
    title,
    size: 640,
    modified: now - 2 * DAY,
    indexed: true,
    mapped: null,
    entry: null,
    staleSince: null,
    duplicateOf: null,
    ...over,
  });
  const base = { projectPath: SAMPLE_MEMORY_PROJECT, projectName: 'atlas-web', indexLines: 4, indexTooLong: false };
  return [
    {
      ...base,
      scope: 'project',
      agent: 'builder',
      indexEntries: 2,
      topics: [
        note('form-validation.md', 'Form validation rules', { duplicateOf: 'validation.md' }),
        note('validation.md', 'Validation', { duplicateOf: 'form-validation.md', modified: now - 5 * HOUR }),
        note('scratch.md', 'Scratch notes', { indexed: false, modified: now - 20 * 60 }),
      ],
      orphans: ['scratch.md'],
    },
    {
      ...base,
      scope: 'local',
      agent: 'feature-cartographer',
      indexEntries: 1,
      topics: [note('billing-map.md', 'Billing map', { mapped: '2026-09-14', entry: 'src/features/billing/index.ts', staleSince: stale ? '2026-11-20' : null })],
      orphans: [],
    },
  ];
}

/** The seven roles of the built-in playbook table, with sample figures. */
export function samplePlaybooks(now = nowSecs()): PlaybookInfo[] {
  const figures: Record<string, [string, number, number, number | null]> = {
    orchestrator: ['Splits a task into steps and hands each to the right agent.', 1240, 3, now - 20 * 60],
    architect: ['Shapes the change before any code is written.', 980, 1, now - 2 * HOUR],
    builder: ['Writes the code in small, checked steps.', 1630, 12, now - 30],
    tester: ['Writes and runs the tests that prove the change.', 1105, 4, now - 40 * 60],
    reviewer: ['Reads the diff the way a careful colleague would.', 870, 0, null],
    documenter: ['Keeps the docs in step with the code.', 640, 0, null],
    'feature-cartographer': ['Maps a feature folder so later sessions start informed.', 1320, 1, now - 5 * HOUR],
  };
  return PLAYBOOK_ROLES.map((role) => {
    const [description, words, fetches, lastFetch] = figures[role];
    return { role, description, words, fetches, lastFetch };
  });
}

export const samplePlaybookText = (role: string) =>
  `# ${role}\n\nThis is a sample. The real playbook text shows in the desktop build, served by the Pro service.`;

/** Six events of the last day: a running session, a set-up, a plugin installation, a sign-in, an earlier session's start and end. */
export function sampleActivity(now = nowSecs()): ActivityItem[] {
  const atlas = samplePath('atlas-web');
  const billing = samplePath('billing-api');
  const liveId = '3f2a9c1e-5d7b-4e0a-9b61-2c8d4f7a1e30';
  const oldId = '0b7d4e2a-1c3f-4a5b-8d9e-000000000001';
  const item = (over: Partial<ActivityItem> & Pick<ActivityItem, 'id' | 'time' | 'category' | 'kind'>): ActivityItem => ({
    projectPath: null,
    projectName: null,
    detail: '',
    sessionId: null,
    title: null,
    startedAt: null,
    endedAt: null,
    live: false,
    ...over,
  });
  const earlierStart = now - 9 * HOUR;
  const earlierEnd = now - 8 * HOUR;
  return [
    item({ id: `session:${liveId}:session_started`, time: now - 47 * 60, category: 'sessions', kind: 'session_started', projectPath: atlas, projectName: 'atlas-web', detail: 'Tidy the checkout form validation', sessionId: liveId, title: 'Tidy the checkout form validation', startedAt: now - 47 * 60, live: true }),
    item({ id: `log:${now - 2 * HOUR}:vellomar_init:${billing}`, time: now - 2 * HOUR, category: 'vellomar', kind: 'vellomar_init', projectPath: billing, projectName: 'billing-api', detail: 'vellomar init --apply' }),
    item({ id: `log:${now - 3 * HOUR}:plugin_installed:`, time: now - 3 * HOUR, category: 'vellomar', kind: 'plugin_installed', detail: 'vellomar-pro 0.1.0' }),
    item({ id: `log:${now - 4 * HOUR}:signed_in:`, time: now - 4 * HOUR, category: 'account', kind: 'signed_in', detail: 'alex@example.com' }),
    item({ id: `session:${oldId}:session_ended`, time: earlierEnd, category: 'sessions', kind: 'session_ended', projectPath: billing, projectName: 'billing-api', detail: 'Retry failed invoice webhooks', sessionId: oldId, title: 'Retry failed invoice webhooks', startedAt: earlierStart, endedAt: earlierEnd }),
    item({ id: `session:${oldId}:session_started`, time: earlierStart, category: 'sessions', kind: 'session_started', projectPath: billing, projectName: 'billing-api', detail: 'Retry failed invoice webhooks', sessionId: oldId, title: 'Retry failed invoice webhooks', startedAt: earlierStart, endedAt: earlierEnd }),
  ];
}

/** The texts of the sample notes, by "{scope}/{agent}/{file}". */
export function sampleMemoryTexts(): Map<string, string> {
  return new Map([
    ['project/builder/form-validation.md', '# Form validation rules\n\nCard numbers: digits and blanks only; the message sits under the field.\n'],
    ['project/builder/validation.md', '# Validation\n\nValidators live in src/lib/validate.ts and return a message or null.\n'],
    ['project/builder/scratch.md', '# Scratch notes\n\nTry the checkout flow with an expired card.\n'],
    ['local/feature-cartographer/billing-map.md', '---\nmapped: 2026-09-14\nentry: src/features/billing/index.ts\n---\n# Billing map\n\nInvoices, webhooks and retries.\n'],
  ]);
}
