// One project's page: its vellomar state, and the check, sync and doctor runs of the vellomar tool.

import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { useCommand } from '../lib/useCommand';
import { Spinner } from '../components/bits';
import { projectOpen, vellomarRun } from '../lib/commands';
import { errorText } from '../lib/errors';
import type { CliAction, CliRunReply } from '../lib/types';
import { replaceRoute } from '../router';
import { buildPath } from '../routes';
import { dashboardStore, useDashboardStore } from '../state/dashboard';
import { showToast } from '../state/toast';
import { ArtifactsCard, FactsCard, NotSetUpHero, RulesCard } from './project/ProjectCards';
import { ActionBar, BackButton, ProjectHead, ProjectUnavailable } from './project/ProjectHead';
import { SyncPlanCard } from './project/SyncPlanCard';
import { isAbsolutePath, pageRecord, parseDoctor, type DoctorReport } from './projectsModel';
import { DoctorCard, ResultBlock } from './RunResult';
import { useProjectInfo } from './useProjectInfo';
import './screens.css';

export const DOCTOR_UNREAD_TOAST = 'Doctor answered, but not with the report this app reads';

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
        <ProjectUnavailable error={error} />
      </div>
    );
  }

  const record = pageRecord(listed, info);
  const setUp = info.exists && info.vellomar;
  const open = (how: 'reveal' | 'terminal') => projectOpen(path, how).catch((e) => showToast(errorText(e)));

  return (
    <div class="screen-main">
      <BackButton />
      <ProjectHead info={info} record={record} />
      <ActionBar info={info} record={record} running={running} onRun={run} onOpen={open} />
      {running !== null && (
        <p class="status-line">
          <Spinner /> Running the Vellomar CLI… the first run may download it.
        </p>
      )}
      {plan && <SyncPlanCard plan={plan} running={running} onCancel={() => setPlan(null)} onApply={() => run('sync')} />}
      {result && !(result.action === 'doctor' && report) && (
        <section class="card wide-card" aria-label="Last result">
          <h2 class="card-title">Last result</h2>
          <ResultBlock run={result} />
        </section>
      )}
      {report && <DoctorCard report={report} />}
      {info.exists && !info.vellomar && <NotSetUpHero />}
      {setUp && (
        <div class="card-pair">
          <RulesCard info={info} />
          <ArtifactsCard info={info} />
          <FactsCard info={info} record={record} />
        </div>
      )}
    </div>
  );
}
