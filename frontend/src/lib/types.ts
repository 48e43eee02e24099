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

export interface LiveSession {
  projectPath: string;
  projectName: string;
  sessionId: string;
  title: string | null;
  branch: string | null;
  startedAt: number | null;
  lastActivity: number;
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
