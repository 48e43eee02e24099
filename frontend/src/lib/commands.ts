// One wrapper per command the page uses. Screens call these, never the bridge.

import { call, subscribe } from '../bridge';
import type {
  Account,
  ActivityItem,
  AuthVerifyReply,
  CliAction,
  CliInitReply,
  CliRunReply,
  DashboardReply,
  MapsReply,
  MemoryAgent,
  NoteRef,
  NoteText,
  PlaybookInfo,
  PluginStatus,
  ProjectInfo,
  ProgressStep,
  ProjectChoice,
  ProjectSummary,
  ServiceStatus,
  SessionDetail,
  SessionSummary,
  SetupState,
  StartupChecks,
  UninstallPlan,
  UpdateInfo,
} from './types';

// The program's version, a setting of the C++ build handed over by the page's build.
export const APP_VERSION: string = __APP_VERSION__;

export const startupChecks = () => call<StartupChecks>('startup_checks');
export const getSetup = () => call<SetupState>('get_setup');
export const saveSetup = (state: SetupState) => call<null>('save_setup', { state });
export const resetSetup = () => call<null>('reset_setup');
export const discoverProjects = () => call<ProjectSummary[]>('discover_projects');
export const pickFolder = () => call<ProjectSummary | null>('pick_folder');
export const vellomarInit = (path: string, apply: boolean) => call<CliInitReply>('vellomar_init', { path, apply });
export const projectOpen = (path: string, how: 'reveal' | 'terminal') => call<null>('project_open', { path, how });
export const serviceStatus = () => call<ServiceStatus>('service_status');
export const servicePause = (minutes: 60 | null) => call<null>('service_pause', { minutes });
export const proPluginStatus = () => call<PluginStatus | null>('pro_plugin_status');
export const dashboard = (includePlugin: boolean) => call<DashboardReply>('dashboard', { includePlugin });
export const authStart = (email: string) => call<{ ok: boolean; resendAfter: number }>('auth_start', { email });
export const accountGet = () => call<Account | null>('account_get');
export const accountSetName = (name: string) => call<Account>('account_set_name', { name });
export const accountExport = () => call<string>('account_export');
export const accountDelete = (confirmEmail: string) => call<null>('account_delete', { confirmEmail });
export const updateCheck = () => call<UpdateInfo>('update_check');
export const updateInstall = () => call<never>('update_install');
export const openInMain = (route: string) => call<null>('open_in_main', { route });
export const quitApp = () => call<never>('quit_app');
export const projectInfo = (path: string) => call<ProjectInfo>('project_info', { path });
export const vellomarRun = (path: string, action: CliAction) => call<CliRunReply>('vellomar_run', { path, action });
export const sessionsList = (days: 1 | 7 | 30) => call<SessionSummary[]>('sessions_list', { days });
export const sessionDetail = (projectPath: string, sessionId: string) => call<SessionDetail>('session_detail', { projectPath, sessionId });
export const mapsList = (projectPath: string) => call<MapsReply>('maps_list', { projectPath });
export const mapRead = (projectPath: string, file: string) => call<string>('map_read', { projectPath, file });
export const memoryList = (projectPath: string | null, stale: boolean) => call<MemoryAgent[]>('memory_list', { projectPath, stale });
export const memoryRead = (ref: NoteRef) => call<NoteText>('memory_read', { ...ref });
export const memoryWrite = (ref: NoteRef, text: string, hook: string | null) => call<null>('memory_write', { ...ref, text, hook });
export const memoryDelete = (ref: NoteRef) => call<null>('memory_delete', { ...ref });
export const activityList = (days: 7 | 30 | 90) => call<ActivityItem[]>('activity_list', { days });
export const playbooksList = () => call<PlaybookInfo[]>('playbooks_list');
export const playbookText = (role: string) => call<string>('playbook_text', { role });
export const uninstallPlan = () => call<UninstallPlan>('uninstall_plan');

/** Sent without waiting; a failure never reaches the caller. */
export function activityRecord(kind: string, project: string | null = null, detail = ''): void {
  call<null>('activity_record', { kind, project, detail }).catch(() => {});
}

export async function authVerify(email: string, code: string): Promise<AuthVerifyReply> {
  const reply = await call<AuthVerifyReply>('auth_verify', { email, code });
  const address = typeof reply.account?.email === 'string' ? reply.account.email : email;
  activityRecord('signed_in', null, reply.created ? `${address} · new account` : address);
  return reply;
}

export async function signOut(): Promise<null> {
  await call<null>('sign_out');
  activityRecord('signed_out');
  return null;
}

/** Installs the plugins, handing every progress step to `onStep` while the call runs. */
export async function installPlugin(onStep: (step: ProgressStep) => void): Promise<string | null> {
  const unlisten = subscribe('plugin-install', (payload) => onStep(payload as ProgressStep));
  try {
    return await call<string | null>('install_plugin');
  } finally {
    unlisten();
  }
}

/** Runs the removal, handing every "uninstall-progress" step to `onStep` while the call runs. */
export async function uninstallRun(choices: ProjectChoice[], onStep: (step: ProgressStep) => void): Promise<ProgressStep[]> {
  const unlisten = subscribe('uninstall-progress', (payload) => onStep(payload as ProgressStep));
  try {
    return await call<ProgressStep[]>('uninstall_run', { choices });
  } finally {
    unlisten();
  }
}
