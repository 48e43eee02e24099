// What a project's page tells of its vellomar set-up: the note when there is none, the rules, the
// generated files and the project's facts.

import { Pill } from '../../components/bits';
import { Timed } from '../../components/Timed';
import { relativeAge } from '../../lib/helpers';
import type { DashboardProject, ProjectInfo } from '../../lib/types';
import { sizeText } from '../projectsModel';

export function NotSetUpHero() {
  return (
    <section class="card hero">
      <h2 class="hero-title">Vellomar isn’t set up here yet.</h2>
      <p class="card-line">
        Setting up imports this project’s existing agent configs into .vellomar/, so check and sync can keep every tool’s file in line. You’ll see the
        plan before anything is written.
      </p>
    </section>
  );
}

export function RulesCard({ info }: { info: ProjectInfo }) {
  return (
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
  );
}

export function ArtifactsCard({ info }: { info: ProjectInfo }) {
  const missing = info.artifacts.filter((a) => !a.exists).length;
  return (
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
  );
}

export function FactsCard({ info, record }: { info: ProjectInfo; record: DashboardProject }) {
  return (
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
  );
}
