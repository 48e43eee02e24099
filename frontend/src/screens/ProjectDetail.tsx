// One project's page: its vellomar state, and the check, sync and doctor runs of the vellomar tool.

import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { useCommand } from '../lib/useCommand';
import { Pill, Spinner } from '../components/bits';
import { Timed } from '../components/Timed';
import { projectOpen, vellomarRun } from '../lib/commands';
import { errorText } from '../lib/errors';
import { relativeAge } from '../lib/helpers';
import { isMac } from '../lib/mode';
import type { CliAction, CliRunReply } from '../lib/types';
import { navigate, replaceRoute } from '../router';
import { buildPath } from '../routes';
import { dashboardStore, useDashboardStore } from '../state/dashboard';
import { openSetupSheet, openStopGuarding } from '../state/sheets';
import { showToast } from '../state/toast';
import { Glyph } from './Glyph';
import { ProjectAvatar } from '../components/ProjectAvatar';
import { canApply, isAbsolutePath, pageRecord, parseDoctor, sizeText, type DoctorReport } from './projectsModel';
import { DoctorCard, ResultBlock } from './RunResult';
import { useProjectInfo } from './useProjectInfo';
import './screens.css';

const RUNNING_LABEL: Record<CliAction, string> = {
  check: 'Checking…',
  'sync-dry-run': 'Planning…',
  sync: 'Syncing…',
  doctor: 'Running doctor…',
};

export const DOCTOR_UNREAD_TOAST = 'Doctor answered, but not with the report this app reads';

function BackButton() {
  return (
    <button type="button" class="back-btn" onClick={() => navigate('/projects')}>
      <Glyph name="back" /> Projects
    </button>
  );
}

export function ProjectDetail({ id, query }: { id: string | null; query: string }) {
  const valid = id !== null && isAbsolutePath(id);
  useLayoutEffect(() => {
    if (!valid) replaceRoute('/projects');
  }, [valid]);
  if (!valid) return null;
  return <ProjectPage key={id} path={id} query={query} />;
}

function ProjectPage({ path, query }: { path: string; query: string }) {
  const dash = useDashboardStore();
  const listed = dash.data?.projects.find((p) => p.path === path);
  const { info, error, reread } = useProjectInfo(path, [listed?.vellomar, listed?.exists]);
  const [running, setRunning] = useState<CliAction | null>(null);
  const [result, setResult] = useState<CliRunReply | null>(null);
  const [plan, setPlan] = useState<CliRunReply | null>(null);
  const [report, setReport] = useState<DoctorReport | null>(null);
  const served = useRef(false);
  const shown = useCommand();

  const run = async (action: CliAction) => {
    if (running !== null) return;
    setRunning(action);
    const isFresh = shown.fresh();
    try {
      const reply = await vellomarRun(path, action);
      if (!isFresh()) return;
      if (action === 'sync-dry-run') {
        setPlan(reply);
        return;
      }
      setResult(reply);
      if (action === 'doctor') {
        const read = parseDoctor(reply.stdout);
        setReport(read);
        if (!read && reply.exitCode === 0) showToast(DOCTOR_UNREAD_TOAST);
      }
      if (action === 'sync') {
        setPlan(null);
        reread();
        void dashboardStore.refresh();
      }
    } catch (e) {
      showToast(errorText(e));
    } finally {
      if (isFresh()) setRunning(null);
    }
  };

  const wantsCheck = new URLSearchParams(query).get('run') === 'check';
  useEffect(() => {
    if (!wantsCheck || served.current || !info || !info.vellomar) return;
    served.current = true;
    replaceRoute(buildPath('projectDetail', path));
    void run('check');
  }, [wantsCheck, info]);

  if (!info) {
    return (
      <div class="screen-main">
        <BackButton />
        {error === null ? (
          <div class="spin-box" role="status" aria-label="Loading project">
            <Spinner />
          </div>
        ) : (
          <section class="card hero">
            <h1 class="screen-title">Can’t show this project</h1>
            <p class="card-line">{error}</p>
            <button type="button" class="link-btn" onClick={() => navigate('/projects')}>
              All projects
            </button>
          </section>
        )}
      </div>
    );
  }

  const record = pageRecord(listed, info);
  const setUp = info.exists && info.vellomar;
  const missing = info.artifacts.filter((a) => !a.exists).length;
  const mac = isMac();
  const open = (how: 'reveal' | 'terminal') => projectOpen(path, how).catch((e) => showToast(errorText(e)));
  const label = (action: CliAction, idle: string) => (running === action ? RUNNING_LABEL[action] : idle);

  return (
    <div class="screen-main">
      <BackButton />
      <header class="project-head">
        <ProjectAvatar name={info.name} live={record.live} size={48} />
        <div class="grow min0">
          <h1 class="screen-title">{info.name}</h1>
          <p class="mono muted wrap">{info.display}</p>
        </div>
        <div class="tags">
          {!info.exists && <Pill tone="danger">Folder missing</Pill>}
          {info.branch && <Pill tone="muted">{info.branch}</Pill>}
          {record.live && <Pill tone="ok">Live</Pill>}
          {info.vellomar ? <Pill tone="ok">Vellomar</Pill> : <Pill tone="warn">No .vellomar</Pill>}
        </div>
      </header>
      <div class="action-bar" role="toolbar" aria-label="Project actions">
        {setUp && (
          <>
            <button type="button" class="btn btn-primary" disabled={running !== null} onClick={() => run('check')}>
              <Glyph name="check" /> {label('check', 'Check')}
            </button>
            <button type="button" class="btn" disabled={running !== null} onClick={() => run('sync-dry-run')}>
              <Glyph name="refresh" /> {label('sync-dry-run', 'Sync…')}
            </button>
            <button type="button" class="btn" disabled={running !== null} onClick={() => run('doctor')}>
              {label('doctor', 'Doctor')}
            </button>
          </>
        )}
        {info.exists && !info.vellomar && (
          <button type="button" class="btn btn-primary" onClick={() => openSetupSheet(record)}>
            Set up Vellomar…
          </button>
        )}
        <span class="grow" />
        {info.exists && (
          <button type="button" class="btn" onClick={() => open('reveal')}>
            {mac ? 'Finder' : 'Folder'}
          </button>
        )}
        {info.exists && mac && (
          <button type="button" class="btn" onClick={() => open('terminal')}>
            Terminal
          </button>
        )}
        <button type="button" class="btn btn-danger" onClick={() => openStopGuarding(record)}>
          Stop guarding…
        </button>
      </div>
      {running !== null && (
        <p class="status-line">
          <Spinner /> Running the Vellomar CLI… the first run may download it.
        </p>
      )}
      {plan && (
        <section class="card wide-card" aria-label="Sync plan">
          <div class="card-head">
            <h2 class="card-title">Sync plan</h2>
            <span class="row-sub">Nothing written yet</span>
          </div>
          <ResultBlock run={plan} />
          <p class="card-line">
            Applying runs <span class="mono">vellomar sync</span>: it rewrites generated files and removes ones no tool produces any more, copying each to
            .vellomar/backup/ first. A file edited by hand is refused, not overwritten.
          </p>
          <div class="row-actions">
            <button type="button" class="btn" disabled={running === 'sync'} onClick={() => setPlan(null)}>
              Cancel
            </button>
            <button type="button" class="btn btn-primary" disabled={running !== null || !canApply(plan)} onClick={() => run('sync')}>
              {running === 'sync' ? 'Syncing…' : 'Apply sync'}
            </button>
          </div>
        </section>
      )}
      {result && !(result.action === 'doctor' && report) && (
        <section class="card wide-card" aria-label="Last result">
          <h2 class="card-title">Last result</h2>
          <ResultBlock run={result} />
        </section>
      )}
      {report && <DoctorCard report={report} />}
      {info.exists && !info.vellomar && (
        <section class="card hero">
          <h2 class="hero-title">Vellomar isn’t set up here yet.</h2>
          <p class="card-line">
            Setting up imports this project’s existing agent configs into .vellomar/, so check and sync can keep every tool’s file in line. You’ll see the
            plan before anything is written.
          </p>
        </section>
      )}
      {setUp && (
        <div class="card-pair">
          <section class="card" aria-label="Rules">
            <div class="card-head">
              <h2 class="card-title">Rules</h2>
              <span class="badge">{info.rules.length}</span>
            </div>
            {info.rules.length === 0 && <p class="muted">No rule files in .vellomar/rules/.</p>}
            <ul class="rows">
              {info.rules.map((r) => (
                <li key={r.file}>
                  <span class="row-name">{r.title ?? r.file}</span>
                  <span class="row-sub mono">
                    {r.file} · {sizeText(r.bytes)}
                  </span>
                </li>
              ))}
            </ul>
          </section>
          <section class="card" aria-label="Generated files">
            <div class="card-head">
              <h2 class="card-title">Generated files</h2>
              <span class="badge">{info.artifacts.length}</span>
              {missing > 0 && <Pill tone="warn">{missing} missing</Pill>}
            </div>
            {info.artifacts.length === 0 && <p class="muted">Nothing generated yet — run Sync.</p>}
            <ul class="rows">
              {info.artifacts.map((a) => (
                <li key={`${a.adapter}\0${a.path}`} class="artifact-row">
                  <span class="grow min0">
                    <span class="row-name mono">{a.path}</span>
                    <span class="row-sub">
                      {a.adapter} · {a.kind}
                    </span>
                  </span>
                  {!a.exists && <Pill tone="warn">Missing</Pill>}
                </li>
              ))}
            </ul>
          </section>
          <section class="card" aria-label="This project">
            <h2 class="card-title">This project</h2>
            <dl class="facts">
              <dt>Tools enabled</dt>
              <dd>{info.tools.length ? info.tools.join(' · ') : 'none in vellomar.yaml'}</dd>
              <dt>Last written by Vellomar</dt>
              <dd>
                <Timed text={(now) => relativeAge(info.syncedAt, now)} />
              </dd>
              <dt>Backups kept</dt>
              <dd>{info.backups} in .vellomar/backup/</dd>
              <dt>Claude Code sessions</dt>
              <dd>
                <Timed text={(now) => `${record.sessionsThisWeek} this week · last ${relativeAge(record.lastActivity, now)}`} />
              </dd>
            </dl>
          </section>
        </div>
      )}
    </div>
  );
}
