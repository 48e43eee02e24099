// The objects the unit tests feed the page, built on the preview's samples: the shapes come from
// the one place that builds them for the preview, the values are the plain ones a test starts
// from and changes one at a time.

import { sampleDashboardProjects, sampleServiceStatus } from '../src/bridge/samples';
import type { DashboardProject, DashboardReply, ServiceStatus } from '../src/lib/types';

/** A guarded project as the dashboard gives it: an existing git folder with .vellomar, idle, at ~/`name`. */
export function dashboardProject(name: string, over: Partial<DashboardProject> = {}): DashboardProject {
  // A folder the samples don't know comes back unused and not live; the tests' folder is there.
  const [unknown] = sampleDashboardProjects([`/home/sam/${name}`], 0);
  return { ...unknown, name, display: `~/${name}`, git: true, vellomar: true, exists: true, ...over };
}

/** The dashboard's reply with these projects, nothing live and nothing recent. */
export function dashboardReply(projects: DashboardProject[] = [], over: Partial<DashboardReply> = {}): DashboardReply {
  return { projects, live: [], recentSessions: [], plugin: null, claudeFound: true, generatedAt: 0, ...over };
}

/** The sample service, running since the start of time and idle: no hook served, nothing connected. */
export function serviceStatus(over: Partial<ServiceStatus> = {}): ServiceStatus {
  return {
    ...sampleServiceStatus(null, [], 0),
    startedAt: 1,
    hooksServed: 0,
    editsHeld: 0,
    toolCalls: 0,
    lastHookAt: null,
    connected: [],
    roles: [],
    ...over,
  };
}
