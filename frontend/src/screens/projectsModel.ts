// What the projects screens derive: filters, run results, the doctor report, sizes.

import type { Tone } from '../components/bits';
import type { CliRunReply, DashboardProject, ProjectInfo } from '../lib/types';

/** Absolute: starts with "/", or with a drive letter, a colon and "\" or "/". */
export function isAbsolutePath(path: string): boolean {
  return path.startsWith('/') || /^[A-Za-z]:[\\/]/.test(path);
}

export type ProjectTab = 'all' | 'attention' | 'live';

export function needsAttention(p: DashboardProject): boolean {
  return !p.exists || !p.vellomar;
}

export function passesTab(p: DashboardProject, tab: ProjectTab): boolean {
  if (tab === 'attention') return needsAttention(p);
  if (tab === 'live') return p.live;
  return true;
}

export function filterProjects(projects: DashboardProject[], tab: ProjectTab, query: string): DashboardProject[] {
  const q = query.trim().toLowerCase();
  return projects.filter(
    (p) => passesTab(p, tab) && (q === '' || p.name.toLowerCase().includes(q) || p.display.toLowerCase().includes(q)),
  );
}

export function tabCounts(projects: DashboardProject[]): Record<ProjectTab, number> {
  return {
    all: projects.length,
    attention: projects.filter(needsAttention).length,
    live: projects.filter((p) => p.live).length,
  };
}

/** The dashboard's record of the project, or one built from its information. */
export function pageRecord(listed: DashboardProject | undefined, info: ProjectInfo): DashboardProject {
  if (listed) return listed;
  return {
    path: info.path,
    display: info.display,
    name: info.name,
    git: info.git,
    vellomar: info.vellomar,
    lastUsed: null,
    exists: info.exists,
    sessionsThisWeek: 0,
    lastActivity: null,
    live: false,
  };
}

export function resultLook(run: CliRunReply): { tone: Tone; title: string } {
  if (run.exitCode === null) return { tone: 'danger', title: 'Stopped — it ran too long' };
  if (run.exitCode === 2) return { tone: 'danger', title: 'Couldn’t run — see the output' };
  const ok = run.exitCode === 0;
  switch (run.action) {
    case 'check':
      return ok ? { tone: 'ok', title: 'In sync — sync would change nothing' } : { tone: 'warn', title: 'Drift — generated files don’t match .vellomar/' };
    case 'sync-dry-run':
      return ok ? { tone: 'ok', title: 'Sync plan ready' } : { tone: 'warn', title: 'Sync would refuse some files' };
    case 'sync':
      return ok ? { tone: 'ok', title: 'Synced' } : { tone: 'warn', title: 'Sync didn’t finish — some files were refused' };
    default:
      return ok ? { tone: 'ok', title: 'Doctor report' } : { tone: 'danger', title: 'Doctor failed' };
  }
}

/** Standard output and standard error, each without trailing white space, the non-empty ones joined. */
export function resultOutput(run: CliRunReply): string {
  return [run.stdout.trimEnd(), run.stderr.trimEnd()].filter((t) => t !== '').join('\n');
}

/** A dry run that could not run, or was stopped, cannot be applied. */
export function canApply(plan: CliRunReply): boolean {
  return plan.exitCode !== null && plan.exitCode !== 2;
}

export interface DoctorFile {
  pattern: string;
  paths: string[];
  status: string;
  shadowed: boolean;
  loaded: boolean;
  tokens: number;
}

export interface DoctorTool {
  name: string;
  toolName: string;
  detected: boolean;
  enabled: boolean;
  loadedCount: number;
  loadedTokens: number;
  files: DoctorFile[];
}

export interface DoctorReport {
  tools: DoctorTool[];
  warnings: { code: string; message: string }[];
}

const text = (v: unknown) => (typeof v === 'string' ? v : '');
const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);
const obj = (v: unknown): Record<string, unknown> => (v !== null && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : {});

/** The doctor's standard output as a report: only when it is JSON and its `tools` is a list. */
export function parseDoctor(stdout: string): DoctorReport | null {
  let parsed: unknown;
  try {
    parsed = JSON.parse(stdout);
  } catch {
    return null;
  }
  const root = obj(parsed);
  if (!Array.isArray(root.tools)) return null;
  return {
    tools: root.tools.map((t) => {
      const tool = obj(t);
      return {
        name: text(tool.name),
        toolName: text(tool.toolName),
        detected: tool.detected === true,
        enabled: tool.enabled === true,
        loadedCount: num(tool.loadedCount),
        loadedTokens: num(tool.loadedTokens),
        files: list(tool.files).map((f) => {
          const file = obj(f);
          return {
            pattern: text(file.pattern),
            paths: list(file.paths).filter((p): p is string => typeof p === 'string'),
            status: text(file.status),
            shadowed: file.shadowed === true,
            loaded: file.loaded === true,
            tokens: num(file.tokens),
          };
        }),
      };
    }),
    warnings: list(root.warnings).map((w) => ({ code: text(obj(w).code), message: text(obj(w).message) })),
  };
}

/** The tools that count: detected or enabled. */
export function configuredTools(report: DoctorReport): DoctorTool[] {
  return report.tools.filter((t) => t.detected || t.enabled);
}

export function doctorHint(report: DoctorReport, group: (n: number) => string = (n) => n.toLocaleString()): string {
  const tools = configuredTools(report);
  const tokens = tools.reduce((sum, t) => sum + t.loadedTokens, 0);
  return `${group(tools.length)} ${tools.length === 1 ? 'tool' : 'tools'} configured · ~${group(tokens)} tokens loaded in all`;
}

/** The files a tool's row lists: those with paths, and missing ones. */
export function shownFiles(tool: DoctorTool): DoctorFile[] {
  return tool.files.filter((f) => f.paths.length > 0 || f.status === 'missing');
}

export function fileStatusTone(status: string): Tone {
  if (status === 'generated') return 'ok';
  if (status === 'drifted' || status === 'stale' || status === 'missing') return 'warn';
  return 'muted';
}

export function sizeText(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  return `${(bytes / 1024).toFixed(1)} KB`;
}
