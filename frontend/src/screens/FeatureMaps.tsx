// Which feature folders of one project the cartographer has mapped, which maps are out of date,
// and each map's text.

import { useRef, useState } from 'preact/hooks';
import { Avatar, ErrorLine, Pill } from '../components/bits';
import { useMenuBehaviour } from '../components/menu';
import { SidePanel, useSidePanel, type SidePanelState } from '../components/SidePanel';
import { mapRead, mapsList, projectOpen } from '../lib/commands';
import { errorText } from '../lib/errors';
import { isMac } from '../lib/mode';
import { useReading } from '../lib/useReading';
import type { DashboardProject, MapsReply } from '../lib/types';
import { useDashboardStore } from '../state/dashboard';
import { showToast } from '../state/toast';
import { copyText } from './clipboard';
import { Glyph } from './Glyph';
import {
  ARCHITECTURE_FILE,
  coveragePercent,
  DEFAULT_FEATURE_ROOTS,
  featureLook,
  fixSelection,
  mapCommand,
  mapsCaption,
  selectedFeature,
  selectionFile,
  shownProject,
  type MapSelection,
} from './mapsModel';
import './screens.css';

function ProjectPicker({ projects, shown, onChoose }: { projects: DashboardProject[]; shown: DashboardProject | null; onChoose: (path: string) => void }) {
  const [open, setOpen] = useState(false);
  const trigger = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);
  useMenuBehaviour(open, menu, trigger, () => setOpen(false), false);
  return (
    <div class="picker">
      <button
        ref={trigger}
        type="button"
        class="picker-btn"
        aria-label={`Project: ${shown?.name ?? 'none'}, change project`}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen(!open)}
      >
        {shown && <Avatar name={shown.name} size={26} />}
        <span class="row-name">{shown?.name ?? 'Loading…'}</span>
        <Glyph name="back" size={12} />
      </button>
      {open && (
        <div ref={menu} class="menu picker-menu" role="menu" aria-label="Projects">
          {projects.map((p) => (
            <button
              type="button"
              role="menuitemradio"
              aria-checked={p.path === shown?.path}
              class="menu-item picker-item"
              onClick={() => {
                setOpen(false);
                onChoose(p.path);
              }}
            >
              <Avatar name={p.name} size={20} /> {p.name}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

interface MapPanelProps {
  reply: MapsReply | null;
  selection: MapSelection;
  project: DashboardProject | null;
  panel: SidePanelState;
}

function MapPanel({ reply, selection, project, panel }: MapPanelProps) {
  const file = selectionFile(reply, selection);
  const path = project?.path ?? null;
  const { value: text, error } = useReading(file && path ? () => mapRead(path, file) : null, [path, file]);

  if (!reply || !selection) {
    return (
      <SidePanel state={panel} label="Map">
        <p class="muted">Select a feature to read its map.</p>
      </SidePanel>
    );
  }
  const feature = selectedFeature(reply, selection);
  const name = selection.kind === 'architecture' ? 'Architecture' : selection.name;
  const sub = selection.kind === 'architecture' ? ARCHITECTURE_FILE : (feature?.entry ?? feature?.dir ?? '');
  const mapped = selection.kind === 'architecture' ? reply.architecture.exists : (feature?.mapped ?? false);
  const stale = feature?.stale ?? false;
  const command = mapCommand(selection);
  const projectName = project?.name ?? 'the project';

  const copy = async () => {
    if (await copyText(command)) showToast(`Copied ${command} — paste it into Claude Code in ${projectName}`);
    else showToast(command);
  };

  return (
    <SidePanel state={panel} label={`Map: ${name}`}>
      <header>
        <div class="panel-title">{name}</div>
        <div class="panel-sub mono">{sub}</div>
      </header>
      {!mapped && (
        <div class="note-box">
          <div class="row-name">Not mapped yet</div>
          <p class="card-line">
            The feature-cartographer maps it inside Claude Code, in its own context, so the exploration never fills your conversation. Run this in {projectName}:
          </p>
          <code class="code-box mono">{command}</code>
        </div>
      )}
      {stale && feature && (
        <div class="note-box warn">
          <div class="row-name">Out of date</div>
          <p class="card-line">
            The code in {feature.dir} changed on {feature.changedAt}, after this map was written on {feature.mappedAt}. Re-map it with:
          </p>
          <code class="code-box mono">{command}</code>
        </div>
      )}
      {error !== null && <ErrorLine text={error} />}
      {file && text === null && error === null && <p class="muted">Reading the map…</p>}
      {file && text !== null && <pre class="pre">{text}</pre>}
      {(!mapped || stale) && (
        <div class="row-actions">
          {isMac() && project?.exists && (
            <button type="button" class="btn" onClick={() => projectOpen(project.path, 'terminal').catch((e) => showToast(errorText(e)))}>
              Open in Terminal
            </button>
          )}
          <button type="button" class="btn btn-primary" onClick={copy}>
            Copy command
          </button>
        </div>
      )}
    </SidePanel>
  );
}

export function FeatureMaps() {
  const dash = useDashboardStore();
  const projects = dash.data?.projects ?? [];
  const [chosen, setChosen] = useState<string | null>(null);
  const [selection, setSelection] = useState<MapSelection>(null);
  const [refreshes, setRefreshes] = useState(0);
  const panel = useSidePanel();
  const project = shownProject(projects, chosen);
  const path = project?.path ?? null;
  // A refresh reads afresh, as another project does; the maps shown stay until the reply.
  const { value: reply, error, reading } = useReading(path === null ? null : () => mapsList(path), [path, refreshes], {
    forget: 'error',
    onReply: (r) => setSelection((s) => fixSelection(r, s)),
  });

  if (dash.data !== null && projects.length === 0) {
    return (
      <section class="screen-main">
        <h1 class="screen-title">No guarded projects</h1>
        <p class="card-line">Feature maps belong to the projects Pro guards. Add one from Overview.</p>
      </section>
    );
  }

  const choose = (p: string) => {
    setChosen(p);
    setSelection(null);
  };
  const pick = (s: NonNullable<MapSelection>, row: EventTarget) => {
    setSelection(s);
    panel.show(row);
  };
  const isSelected = (s: NonNullable<MapSelection>) =>
    selection !== null && selection.kind === s.kind && (s.kind === 'architecture' || (selection.kind === 'feature' && selection.name === s.name));

  return (
    <div class="screen-cols">
      <div class="screen-main">
        <header class="page-head">
          <div class="grow">
            <p class="caption">{mapsCaption(reply)}</p>
            <h1 class="screen-title">Feature Maps</h1>
          </div>
          <button type="button" class="btn" disabled={reading || path === null} onClick={() => setRefreshes((n) => n + 1)}>
            <Glyph name="refresh" /> {reading ? 'Reading…' : 'Refresh'}
          </button>
        </header>
        <section class="card wide-card" aria-label="Project">
          <div class="card-head">
            <ProjectPicker projects={projects} shown={project} onChoose={choose} />
            <span class="grow" />
            {reply && <span class="row-sub mono">{reply.parents.length ? reply.parents.join(', ') : 'no feature folders'}</span>}
          </div>
          {reply && reply.coverage.total > 0 && (
            <div class="meter" role="meter" aria-valuemin={0} aria-valuemax={100} aria-valuenow={coveragePercent(reply)} aria-label={`${coveragePercent(reply)}% of features mapped`}>
              <span style={{ width: `${coveragePercent(reply)}%` }} />
            </div>
          )}
        </section>
        {error !== null && (
          <div class="card error-card" role="alert">
            Couldn’t read the maps: {error}
          </div>
        )}
        {reply && !reply.exists && <p class="muted">This project’s folder no longer exists.</p>}
        {reply && reply.exists && (
          <>
            <button type="button" class="list-row arch-row" aria-pressed={isSelected({ kind: 'architecture' })} onClick={(e) => pick({ kind: 'architecture' }, e.currentTarget)}>
              <Glyph name="compass" />
              <span class="grow min0">
                <span class="row-name">Architecture map</span>
                <span class="row-sub">
                  {reply.architecture.exists
                    ? `${ARCHITECTURE_FILE} · mapped ${reply.architecture.mappedAt ?? 'on an unknown date'}`
                    : 'Not built yet — the system-level map every feature map builds on'}
                </span>
              </span>
              {reply.architecture.exists ? <Pill tone="ok">Mapped</Pill> : <Pill tone="muted">Missing</Pill>}
            </button>
            {reply.features.length === 0 ? (
              <section class="card wide-card">
                <h2 class="card-title">No feature folders found</h2>
                <p class="card-line">
                  Features are the subfolders of{' '}
                  {DEFAULT_FEATURE_ROOTS.map((r, i) => (
                    <>
                      {i > 0 && (i === DEFAULT_FEATURE_ROOTS.length - 1 ? ' or ' : ', ')}
                      <span class="mono">{r}</span>
                    </>
                  ))}
                  . For another layout, list the folders in <span class="mono">.claude/vellomar.json</span> as{' '}
                  <span class="mono">{'{"features": ["apps/*"]}'}</span>.
                </p>
              </section>
            ) : (
              <div class="list" role="listbox" aria-label="Features">
                {reply.features.map((f) => {
                  const look = featureLook(f);
                  return (
                    <div
                      key={f.name}
                      role="option"
                      tabIndex={0}
                      aria-selected={isSelected({ kind: 'feature', name: f.name })}
                      class="list-row"
                      onClick={(e) => pick({ kind: 'feature', name: f.name }, e.currentTarget)}
                      onKeyDown={(e) => (e.key === 'Enter' || e.key === ' ') && (e.preventDefault(), pick({ kind: 'feature', name: f.name }, e.currentTarget))}
                    >
                      <span class="grow min0">
                        <span class="row-name">{f.name}</span>
                        <span class="row-sub mono">{f.dir}</span>
                      </span>
                      <span class="row-right">
                        <Pill tone={look.tone}>{look.pill}</Pill>
                        {look.note && <span class="muted">{look.note}</span>}
                      </span>
                    </div>
                  );
                })}
              </div>
            )}
          </>
        )}
      </div>
      <MapPanel reply={reply} selection={selection} project={reply ? project : null} panel={panel} />
    </div>
  );
}
