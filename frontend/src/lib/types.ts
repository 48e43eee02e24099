// Records the program sends and takes, as the page reads them.

export interface SetupState {
  complete: boolean;
  method: string | null;
  account: string | null;
  guarded: string[];
  openAtLogin: boolean;
  completedAt: string | null;
}

export interface ProjectSummary {
  path: string;
  display: string;
  name: string;
  git: boolean;
  vellomar: boolean;
  lastUsed: number | null;
}

export interface PluginStatus {
  installed: boolean;
  version: string | null;
  enabled: boolean;
  error: string | null;
}

export interface ClaudeStatus {
  found: boolean;
  path: string | null;
  version: string | null;
  error: string | null;
}

export interface StartupChecks {
  setup: SetupState;
  claude: ClaudeStatus;
  plugin: PluginStatus;
}

export interface ProgressStep {
  index: number;
  total: number;
  label: string;
  state: 'running' | 'done' | 'failed';
  detail: string | null;
}

export interface CliInitReply {
  ok: boolean;
  command: string;
  output: string;
}

export interface ConnectedSession {
  sessionId: string;
  projectPath: string;
  lastSeen: number;
}

export interface ServiceStatus {
  running: boolean;
  error: string | null;
  port: number | null;
  startedAt: number | null;
  pausedUntil: number | null;
  hooksServed: number;
  editsHeld: number;
  toolCalls: number;
  lastHookAt: number | null;
  connected: ConnectedSession[];
  playbookRelease: string;
  roles: string[];
}

export interface DashboardProject extends ProjectSummary {
  exists: boolean;
  sessionsThisWeek: number;
  lastActivity: number | null;
  live: boolean;
}

export interface LiveFeedItem {
  role: 'you' | 'claude';
  text: string;
  time: number | null;
}

/** What the program tells of every session, live or listed. */
export interface SessionFacts {
  projectPath: string;
  projectName: string;
  sessionId: string;
  title: string | null;
  branch: string | null;
  startedAt: number | null;
  lastActivity: number;
}

export interface LiveSession extends SessionFacts {
  lastTool: string | null;
  feed: LiveFeedItem[];
}

export interface DashboardReply {
  projects: DashboardProject[];
  live: LiveSession[];
  recentSessions: number[];
  plugin: PluginStatus | null;
  claudeFound: boolean;
  generatedAt: number;
}

/** The account service's record, passed through unchanged; the page reads `email` and `name`. */
export interface Account {
  email: string;
  name?: string | null;
  [key: string]: unknown;
}

export interface AuthVerifyReply {
  account: Account;
  created: boolean;
}

export interface UpdateInfo {
  availableHere: boolean;
  current: string;
  version: string | null;
  notes: string | null;
}

/** The error object of every account command. */
export interface ApiError {
  code: string;
  message: string;
  status: number;
  [key: string]: unknown;
}

/** A project as the actions menu and the project sheets take it. */
export interface ProjectRef {
  path: string;
  display: string;
  name: string;
  exists: boolean;
  vellomar: boolean;
}

export interface RuleFile {
  file: string;
  bytes: number;
  title: string | null;
}

export interface Artifact {
  path: string;
  adapter: string;
  kind: string;
  exists: boolean;
}

/** A project's vellomar state, as `project_info` reads it. */
export interface ProjectInfo {
  path: string;
  name: string;
  display: string;
  exists: boolean;
  git: boolean;
  branch: string | null;
  vellomar: boolean;
  tools: string[];
  rules: RuleFile[];
  artifacts: Artifact[];
  backups: number;
  syncedAt: number | null;
}

export type CliAction = 'check' | 'sync-dry-run' | 'sync' | 'doctor';

export interface CliRunReply {
  action: CliAction;
  command: string;
  exitCode: number | null;
  stdout: string;
  stderr: string;
}

/** One transcript as the session list shows it. */
export interface SessionSummary extends SessionFacts {
  live: boolean;
  bytes: number;
}

/** One prompt, reply or tool call of a transcript's feed. */
export interface SessionFeedItem {
  kind: 'prompt' | 'reply' | 'tool';
  text: string;
  tool: string | null;
  time: number | null;
  sidechain: boolean;
}

export interface ToolCount {
  name: string;
  count: number;
}

/** One transcript read for the side panel: its summary, counts, tool tally and recent feed. */
export interface SessionDetail extends SessionSummary {
  prompts: number;
  replies: number;
  toolCalls: number;
  tools: ToolCount[];
  feed: SessionFeedItem[];
  truncated: boolean;
}

export interface FeatureMapItem {
  name: string;
  dir: string;
  mapped: boolean;
  mappedAt: string | null;
  entry: string | null;
  stale: boolean;
  changedAt: string | null;
  mapFile: string | null;
}

export interface MapsReply {
  exists: boolean;
  parents: string[];
  mapDir: string | null;
  features: FeatureMapItem[];
  architecture: { exists: boolean; mappedAt: string | null };
  coverage: { mapped: number; total: number; stale: number };
}

export interface MemoryTopic {
  file: string;
  title: string;
  size: number;
  modified: number | null;
  indexed: boolean;
  mapped: string | null;
  entry: string | null;
  staleSince: string | null;
  duplicateOf: string | null;
}

/** One agent's memory folder in one project ("a store" on screen). */
export interface MemoryAgent {
  projectPath: string;
  projectName: string;
  scope: 'project' | 'local';
  agent: string;
  indexEntries: number;
  indexLines: number;
  indexTooLong: boolean;
  topics: MemoryTopic[];
  orphans: string[];
}

export interface ActivityItem {
  id: string;
  time: number;
  category: 'account' | 'sessions' | 'vellomar';
  kind: string;
  projectPath: string | null;
  projectName: string | null;
  detail: string;
  sessionId: string | null;
  title: string | null;
  startedAt: number | null;
  endedAt: number | null;
  live: boolean;
}

export interface PlaybookInfo {
  role: string;
  description: string;
  words: number;
  fetches: number;
  lastFetch: number | null;
}

/** Where a memory note lives: a store (project, scope, agent) and the note's file name. */
export interface NoteRef {
  projectPath: string;
  scope: 'project' | 'local';
  agent: string;
  file: string;
}

export interface NoteText {
  text: string;
  indexed: boolean;
}

/** One of our Claude Code plugins as the removal plan lists it. */
export interface InstalledPlugin {
  id: string;
  scope: string;
  project: string | null;
}

/** What taking Vellomar off one guarded project would restore, delete and keep. */
export interface ProjectRemovalPlan {
  path: string;
  name: string;
  vellomar: boolean;
  restore: string[];
  delete: string[];
  keep: string[];
  backupSince: number | null;
  vellomarSource: boolean;
  /** Why a part of .vellomar adds nothing to the lists: a link that leads outside the project. */
  notes: string[];
}

export interface UninstallPlan {
  claudeFound: boolean;
  plugins: InstalledPlugin[];
  marketplaces: string[];
  projects: ProjectRemovalPlan[];
  data: string[];
  autostart: boolean;
  signedIn: boolean;
  lastStep: string;
}

export interface ProjectChoice {
  path: string;
  restore: boolean;
}
