// The list of guarded projects with an inspector, and the two routes that only redirect.

import { useEffect, useLayoutEffect, useState } from 'preact/hooks';
import { ErrorLine, NameLine, Pill, Spinner } from '../components/bits';
import { ProjectAvatar } from '../components/ProjectAvatar';
import { SidePanel, useSidePanel, type SidePanelState } from '../components/SidePanel';
import { Timed } from '../components/Timed';
import { Icon } from '../components/Icon';
import { vellomarRun } from '../lib/commands';
import { errorText } from '../lib/errors';
import { relativeAge } from '../lib/helpers';
import { keyHint } from '../lib/mode';
import type { CliRunReply, DashboardProject } from '../lib/types';
import { ActionsMenu } from '../projects/ActionsMenu';
import { navigate, replaceRoute } from '../router';
import { buildPath } from '../routes';
import { useDashboardStore } from '../state/dashboard';
import { openGuardedSheet, openSetupSheet } from '../state/sheets';
import { filterProjects, isAbsolutePath, tabCounts, type ProjectTab } from './projectsModel';
import { ResultBlock } from './RunResult';
import { useProjectInfo } from './useProjectInfo';
import './screens.css';

export const openProject = (path: string) => navigate('projectDetail', path);

export function StatePill({ exists, vellomar }: { exists: boolean; vellomar: boolean }) {
  if (!exists) return <Pill tone="danger">Folder missing</Pill>;
  return vellomar ? <Pill tone="ok">Vellomar</Pill> : <Pill tone="warn">No .vellomar</Pill>;
}

const TABS: { tab: ProjectTab; label: string; dot: string | null }[] = [
  { tab: 'all', label: 'All', dot: null },
  { tab: 'attention', label: 'Needs attention', dot: 'dot-warn' },
  { tab: 'live', label: 'Live', dot: 'dot-live' },
];

function Inspector({ project, panel }: { project: DashboardProject; panel: SidePanelState }) {
  const { info, error, loading } = useProjectInfo(project.path, [project.vellomar, project.exists]);
  const [check, setCheck] = useState<CliRunReply | null>(null);
  const [checking, setChecking] = useState(false);
  const [checkError, setCheckError] = useState<string | null>(null);
  const exists = info?.exists ?? project.exists;
  const vellomar = info?.vellomar ?? project.vellomar;
  const branch = info?.branch ?? (project.git ? 'Git' : 'Not a Git repo');
  const missing = info ? info.artifacts.filter((a) => !a.exists).length : 0;

  const runCheck = () => {
    setChecking(true);
    setCheckError(null);
    vellomarRun(project.path, 'check')
      .then(setCheck, (e) => setCheckError(errorText(e)))
      .finally(() => setChecking(false));
  };

  return (
    <SidePanel state={panel} label={`Inspector: ${project.name}`}>
      <header class="panel-head">
        <ProjectAvatar name={project.name} live={project.live} size={36} />
        <div class="grow min0">
          <div class="panel-title">{project.name}</div>
          <div class="panel-sub">
            {branch}
            {project.live && ' · live'}
          </div>
        </div>
      </header>
      {error !== null && <ErrorLine text={error} />}
      {checkError !== null && <ErrorLine text={checkError} />}
      {loading && info === null && (
        <div class="spin-box" role="status" aria-label="Reading .vellomar">
          <Spinner />
        </div>
      )}
      {!exists && <p class="muted">This folder no longer exists. Stop guarding it from the ⋯ menu.</p>}
      {exists && !vellomar && (info !== null || !loading) && (
        <>
          <p class="muted">Vellomar isn’t set up here, so there is nothing to check yet.</p>
          <button type="button" class="btn btn-primary" onClick={() => openSetupSheet(project)}>
            Set up Vellomar…
          </button>
        </>
      )}
      {exists && vellomar && info && (
        <dl class="facts">
          <dt>Rules</dt>
          <dd>{info.rules.length}</dd>
          <dt>Generated files</dt>
          <dd>
            {info.artifacts.length} {missing > 0 && <Pill tone="warn">{missing} missing</Pill>}
          </dd>
          <dt>Tools</dt>
          <dd>{info.tools.length ? info.tools.join(', ') : 'none'}</dd>
          <dt>Last written</dt>
          <dd>
            <Timed text={(now) => relativeAge(info.syncedAt, now)} />
          </dd>
        </dl>
      )}
      {check && <ResultBlock run={check} />}
      <footer class="panel-actions">
        {exists && vellomar && (
          <button type="button" class="btn" disabled={checking} onClick={runCheck}>
            {checking ? 'Checking…' : 'Check'}
          </button>
        )}
        <span class="grow" />
        <button type="button" class="btn btn-primary" onClick={() => openProject(project.path)}>
          Open project
        </button>
      </footer>
    </SidePanel>
  );
}

export function ProjectsList() {
  const dash = useDashboardStore();
  const [tab, setTab] = useState<ProjectTab>('all');
  const [query, setQuery] = useState('');
  const [chosen, setChosen] = useState<string | null>(null);
  const projects = dash.data?.projects ?? [];
  const shown = filterProjects(projects, tab, query);
  const selected = shown.find((p) => p.path === chosen) ?? shown[0] ?? null;
  const counts = tabCounts(projects);
  const panel = useSidePanel();
  const pick = (path: string, row: EventTarget) => {
    setChosen(path);
    panel.show(row);
  };

  return (
    <div class="screen-cols">
      <div class="screen-main">
        <div class="toolbar-row">
          <label class="search-field grow">
            <Icon name="search" />
            <input type="search" aria-label="Filter projects" placeholder="Filter by name or path" value={query} onInput={(e) => setQuery(e.currentTarget.value)} />
          </label>
          <button type="button" class="btn btn-primary btn-large" onClick={openGuardedSheet}>
            <Icon name="plus" />
            Add Project
            <kbd class="key-hint on-accent">{keyHint('N')}</kbd>
          </button>
        </div>
        <header class="page-head">
          <div class="grow">
            <p class="caption">
              {counts.all} guarded · {counts.live} live
            </p>
            <h1 class="screen-title">Projects</h1>
          </div>
        </header>
        <div class="seg" role="tablist" aria-label="Filter">
          {TABS.map((t) => (
            <button type="button" role="tab" aria-selected={tab === t.tab} onClick={() => setTab(t.tab)}>
              {t.dot && <span class={`dot ${t.dot}`} aria-hidden="true" />} {t.label} <span class="count">{counts[t.tab]}</span>
            </button>
          ))}
        </div>
        {dash.data === null && (
          <div class="spin-box" role="status" aria-label="Loading projects">
            <Spinner />
          </div>
        )}
        {dash.data !== null && projects.length === 0 && (
          <section class="card hero">
            <h2 class="hero-title">No projects guarded yet.</h2>
            <p class="card-line">Pick the folders Claude Code works in.</p>
            <button type="button" class="btn btn-primary" onClick={openGuardedSheet}>
              Pick projects
            </button>
          </section>
        )}
        {projects.length > 0 && shown.length === 0 && <p class="muted">No projects match.</p>}
        {shown.length > 0 && (
          <div class="list" role="listbox" aria-label="Project list">
            {shown.map((p) => (
              <div
                key={p.path}
                role="option"
                tabIndex={0}
                aria-selected={selected?.path === p.path}
                class="list-row"
                onClick={(e) => pick(p.path, e.currentTarget)}
                onDblClick={() => openProject(p.path)}
                onKeyDown={(e) => {
                  if (e.target !== e.currentTarget) return;
                  if (e.key === 'Enter') {
                    e.preventDefault();
                    openProject(p.path);
                  } else if (e.key === ' ') {
                    e.preventDefault();
                    pick(p.path, e.currentTarget);
                  }
                }}
              >
                <ProjectAvatar name={p.name} live={p.live} />
                <span class="grow min0">
                  <span class="row-name">
                    <NameLine name={p.name}>
                      {' '}
                      <StatePill exists={p.exists} vellomar={p.vellomar} />
                    </NameLine>
                  </span>
                  <span class="row-sub mono">{p.display}</span>
                </span>
                <span class="row-right">
                  {p.live ? (
                    <span class="tone-live">Live now</span>
                  ) : (
                    <span>
                      <Timed text={(now) => relativeAge(p.lastActivity, now)} />
                    </span>
                  )}
                  <span class="muted">{p.sessionsThisWeek} sessions this week</span>
                </span>
                <ActionsMenu project={p} label={`${p.name} actions`}>
                  <Icon name="more" />
                </ActionsMenu>
              </div>
            ))}
          </div>
        )}
      </div>
      {selected && <Inspector key={selected.path} project={selected} panel={panel} />}
    </div>
  );
}

/** "/repair/:id": the project page of an absolute path, asked to run a check. */
export function RepairRedirect({ id }: { id: string | null }) {
  useLayoutEffect(() => {
    if (id !== null && isAbsolutePath(id)) replaceRoute(`${buildPath('projectDetail', id)}?run=check`);
    else replaceRoute('/projects');
  }, [id]);
  return null;
}

/** "/add-project": the guarded-projects sheet over the projects list. */
export function AddProjectRedirect() {
  useEffect(() => {
    openGuardedSheet();
    replaceRoute('/projects');
  }, []);
  return null;
}
