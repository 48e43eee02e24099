// Answers of the browser preview, one per command the page uses. Nothing here reaches a program.

import type { Account, ApiError, CliAction, CliInitReply, MemoryAgent, MemoryTopic, ProgressStep, ProjectChoice, SetupState } from '../lib/types';
import { emitPreviewEvent } from './events';
import * as S from './samples';
import { sampleUninstallPlan, sampleUninstallRun } from './removalSamples';

export const SETUP_KEY = 'vellomar-pro.setup';

export function defaultSetup(): SetupState {
  return { complete: false, method: null, account: null, guarded: [], openAtLogin: true, completedAt: null };
}

/** The preview's setup: the stored fields over the default; anything unreadable gives the default. */
export function readPreviewSetup(): SetupState {
  try {
    const text = localStorage.getItem(SETUP_KEY);
    if (text === null) return defaultSetup();
    const stored: unknown = JSON.parse(text);
    if (stored === null || typeof stored !== 'object' || Array.isArray(stored)) return defaultSetup();
    return { ...defaultSetup(), ...(stored as Partial<SetupState>) };
  } catch {
    return defaultSetup();
  }
}

function writePreviewSetup(state: unknown): void {
  try {
    localStorage.setItem(SETUP_KEY, JSON.stringify(state));
  } catch {
    // The preview ignores a storage failure.
  }
}

function removePreviewSetup(): void {
  try {
    localStorage.removeItem(SETUP_KEY);
  } catch {
    // The preview ignores a storage failure.
  }
}

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

// The page's own state of the sample services.
let pausedUntil: number | null = null;
const SAMPLE_ACCOUNT: Account = { email: 'alex@example.com', name: 'Alex Morgan' };
let account: Account | null = SAMPLE_ACCOUNT;
let signedInBefore = false;

function apiError(code: string, message: string, status: number, more: Record<string, unknown> = {}): ApiError {
  return { code, message, status, ...more };
}

async function accountService<T>(work: () => T): Promise<T> {
  await wait(200 + Math.random() * 400);
  return work();
}

// Looser than the sign-in screen's check: every address that the screen lets through is taken here.
function validEmail(email: string): boolean {
  if (/\s/.test(email)) return false;
  const parts = email.split('@');
  return parts.length === 2 && parts[1].includes('.');
}

function requireAccount(): Account {
  if (!account) throw apiError('signed_out', 'You’re not signed in.', 401);
  return account;
}

function samplePlan(path: string, apply: boolean): CliInitReply {
  const command = `vellomar init ${apply ? '--apply ' : ''}${path}`;
  const output = apply
    ? 'Backed up 2 files to .vellomar/backup/\nWrote .vellomar/vellomar.yaml\nWrote .vellomar/rules/\nDone: Vellomar is set up.'
    : 'Plan for this folder:\n  create .vellomar/vellomar.yaml\n  create .vellomar/rules/ (4 files)\n  take over CLAUDE.md (backed up first)\n  take over .claude/settings.json (backed up first)';
  return { ok: true, command, output };
}

// The sample memory kept in the page: writes and deletes change it. Stale marks are held with the
// notes and shown only when a list asks for them.
let memory: MemoryAgent[] | null = null;
let memoryTexts = new Map<string, string>();

function previewMemory(): MemoryAgent[] {
  if (!memory) {
    memory = S.sampleMemory(true);
    memoryTexts = S.sampleMemoryTexts();
  }
  return memory;
}

function memoryStore(args: Record<string, unknown>): MemoryAgent | undefined {
  return previewMemory().find((m) => m.projectPath === args.projectPath && m.scope === args.scope && m.agent === args.agent);
}

const noteTextKey = (args: Record<string, unknown>) => `${String(args.scope)}/${String(args.agent)}/${String(args.file)}`;

function memoryNote(args: Record<string, unknown>): { store: MemoryAgent; note: MemoryTopic } {
  const store = memoryStore(args);
  const note = store?.topics.find((t) => t.file === args.file);
  if (!store || !note) throw 'No such file or directory (os error 2)';
  return { store, note };
}

function writePreviewNote(args: Record<string, unknown>): null {
  if (args.projectPath !== S.SAMPLE_MEMORY_PROJECT) throw 'That folder isn’t one of your guarded projects.';
  const text = String(args.text);
  const file = String(args.file);
  let store = memoryStore(args);
  if (!store) {
    store = {
      projectPath: S.SAMPLE_MEMORY_PROJECT,
      projectName: 'atlas-web',
      scope: args.scope === 'local' ? 'local' : 'project',
      agent: String(args.agent),
      indexEntries: 0,
      indexLines: 0,
      indexTooLong: false,
      topics: [],
      orphans: [],
    };
    previewMemory().push(store);
  }
  const heading = text.split('\n').find((l) => l.startsWith('# '));
  const title = heading ? heading.slice(2).trim() : file.replace(/\.md$/, '');
  const old = store.topics.find((t) => t.file === file);
  const note: MemoryTopic = {
    file,
    title,
    size: text.length,
    modified: S.nowSecs(),
    indexed: true,
    mapped: old?.mapped ?? null,
    entry: old?.entry ?? null,
    staleSince: old?.staleSince ?? null,
    duplicateOf: old?.duplicateOf ?? null,
  };
  if (!old?.indexed) store.indexEntries++;
  store.topics = [...store.topics.filter((t) => t.file !== file), note].sort((a, b) => (a.file < b.file ? -1 : 1));
  store.orphans = store.orphans.filter((f) => f !== file);
  memoryTexts.set(noteTextKey(args), text);
  return null;
}

type Answer = (args: Record<string, unknown>) => unknown;

const answers: Record<string, Answer> = {
  startup_checks: async () => {
    await wait(300);
    return {
      setup: readPreviewSetup(),
      claude: { found: true, path: S.SAMPLE_CLAUDE_PATH, version: S.SAMPLE_CLAUDE_VERSION, error: null },
      plugin: { installed: false, version: null, enabled: false, error: null },
    };
  },
  get_setup: () => readPreviewSetup(),
  save_setup: (args) => {
    writePreviewSetup(args.state);
    return null;
  },
  reset_setup: () => {
    removePreviewSetup();
    return null;
  },
  discover_projects: () => S.sampleSummaries(),
  pick_folder: () => null,
  vellomar_init: async (args) => {
    await wait(900);
    return samplePlan(String(args.path), args.apply === true);
  },
  project_open: () => {
    throw 'Opening folders works in the desktop build';
  },
  install_plugin: async () => {
    const labels = ['Add the vellomar marketplace', 'Install the vellomar plugin'];
    for (let i = 0; i < labels.length; i++) {
      const step: ProgressStep = { index: i, total: labels.length, label: labels[i], state: 'running', detail: null };
      emitPreviewEvent('plugin-install', step);
      await wait(900);
      emitPreviewEvent('plugin-install', { ...step, state: 'done' });
    }
    return S.SAMPLE_PLUGIN_VERSION;
  },
  service_status: () => S.sampleServiceStatus(pausedUntil, readPreviewSetup().guarded),
  service_pause: (args) => {
    pausedUntil = typeof args.minutes === 'number' ? S.nowSecs() + args.minutes * 60 : null;
    return null;
  },
  pro_plugin_status: () => ({ installed: true, version: S.SAMPLE_PLUGIN_VERSION, enabled: true, error: null }),
  activity_record: () => null,
  dashboard: () => {
    const now = S.nowSecs();
    const projects = S.sampleDashboardProjects(readPreviewSetup().guarded, now);
    return {
      projects,
      live: S.sampleLive(projects, now),
      recentSessions: S.sampleRecentSessions(now),
      plugin: { installed: true, version: S.SAMPLE_PLUGIN_VERSION, enabled: true, error: null },
      claudeFound: true,
      generatedAt: now,
    };
  },
  auth_start: (args) =>
    accountService(() => {
      if (!validEmail(String(args.email))) throw apiError('invalid_email', 'Enter a valid email address.', 400);
      return { ok: true, resendAfter: 30 };
    }),
  auth_verify: (args) =>
    accountService(() => {
      const email = String(args.email);
      if (!validEmail(email)) throw apiError('invalid_email', 'Enter a valid email address.', 400);
      if (String(args.code) === S.SAMPLE_BAD_CODE) {
        throw apiError('invalid_code', 'That code didn’t match.', 400, { attemptsLeft: 4 });
      }
      const created = !signedInBefore;
      signedInBefore = true;
      account = { email, name: null };
      return { account, created };
    }),
  account_get: () => accountService(() => account),
  account_set_name: (args) =>
    accountService(() => {
      account = { ...requireAccount(), name: String(args.name) };
      return account;
    }),
  account_export: () =>
    accountService(() => {
      requireAccount();
      return 'not saved in the browser preview';
    }),
  account_delete: (args) =>
    accountService(() => {
      const current = requireAccount();
      if (String(args.confirmEmail).trim().toLowerCase() !== current.email.toLowerCase()) {
        throw apiError('confirm_mismatch', 'Type your account’s email to confirm.', 400);
      }
      account = null;
      return null;
    }),
  sign_out: () =>
    accountService(() => {
      account = null;
      return null;
    }),
  update_check: () => ({ availableHere: false, current: '0.1.0', version: null, notes: null }),
  update_install: () => {
    throw 'Updates install in the desktop build';
  },
  project_info: async (args) => {
    await wait(200);
    return S.sampleProjectInfo(String(args.path));
  },
  maps_list: async () => {
    await wait(300);
    return S.sampleMaps();
  },
  map_read: (args) => S.sampleMapText(String(args.file)),
  memory_list: (args) => {
    const asked = typeof args.projectPath === 'string' ? [args.projectPath] : readPreviewSetup().guarded;
    if (!asked.includes(S.SAMPLE_MEMORY_PROJECT)) return [];
    const stale = args.stale === true;
    return previewMemory().map((m) => ({ ...m, topics: m.topics.map((t) => ({ ...t, staleSince: stale ? t.staleSince : null })) }));
  },
  memory_read: (args) => {
    const { note } = memoryNote(args);
    return { text: memoryTexts.get(noteTextKey(args)) ?? `# ${note.title}\n`, indexed: note.indexed };
  },
  memory_write: (args) => writePreviewNote(args),
  memory_delete: (args) => {
    const { store, note } = memoryNote(args);
    store.topics = store.topics.filter((t) => t !== note);
    if (note.indexed) store.indexEntries--;
    store.orphans = store.orphans.filter((f) => f !== note.file);
    memoryTexts.delete(noteTextKey(args));
    return null;
  },
  playbooks_list: () => S.samplePlaybooks(),
  playbook_text: (args) => S.samplePlaybookText(String(args.role)),
  activity_list: () => S.sampleActivity(),
  sessions_list: () => S.sampleSessions(readPreviewSetup().guarded),
  session_detail: (args) => S.sampleSessionDetail(readPreviewSetup().guarded, String(args.projectPath), String(args.sessionId)),
  vellomar_run: async (args) => {
    await wait(800);
    return S.sampleRun(args.action as CliAction);
  },
  uninstall_plan: async () => {
    await wait(300);
    return sampleUninstallPlan();
  },
  uninstall_run: (args) => sampleUninstallRun(Array.isArray(args.choices) ? (args.choices as ProjectChoice[]) : []),
};

/** Answers one command as the preview does; a command without a preview answer is refused. */
export async function previewAnswer(command: string, args: Record<string, unknown>): Promise<unknown> {
  const answer = answers[command];
  if (!answer) throw `command ${command} not found`;
  return answer(args);
}

/** Puts the preview's page-held state back to its start (tests only). */
export function resetPreviewState(): void {
  pausedUntil = null;
  memory = null;
  account = SAMPLE_ACCOUNT;
  signedInBefore = false;
}
