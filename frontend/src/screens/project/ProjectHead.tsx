// The top of a project's page: the way back, the project's name and state, and its action bar.

import { Pill, Spinner } from '../../components/bits';
import { ProjectAvatar } from '../../components/ProjectAvatar';
import { isMac } from '../../lib/mode';
import type { CliAction, DashboardProject, ProjectInfo } from '../../lib/types';
import { navigate } from '../../router';
import { openSetupSheet, openStopGuarding } from '../../state/sheets';
import { Glyph } from '../Glyph';

export function BackButton() {
  return (
    <button type="button" class="back-btn" onClick={() => navigate('projects')}>
      <Glyph name="back" /> Projects
    </button>
  );
}

/** What the page shows below the way back before the project is read: a spinner, or why it can't be read. */
export function ProjectUnavailable({ error }: { error: string | null }) {
  return error === null ? (
    <div class="spin-box" role="status" aria-label="Loading project">
      <Spinner />
    </div>
  ) : (
    <section class="card hero">
      <h1 class="screen-title">Can’t show this project</h1>
      <p class="card-line">{error}</p>
      <button type="button" class="link-btn" onClick={() => navigate('projects')}>
        All projects
      </button>
    </section>
  );
}

export function ProjectHead({ info, record }: { info: ProjectInfo; record: DashboardProject }) {
  return (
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
  );
}

const RUNNING_LABEL: Record<CliAction, string> = {
  check: 'Checking…',
  'sync-dry-run': 'Planning…',
  sync: 'Syncing…',
  doctor: 'Running doctor…',
};

interface ActionBarProps {
  info: ProjectInfo;
  record: DashboardProject;
  /** The run in progress; every run button waits while there is one. */
  running: CliAction | null;
  onRun: (action: CliAction) => void;
  onOpen: (how: 'reveal' | 'terminal') => void;
}

export function ActionBar({ info, record, running, onRun, onOpen }: ActionBarProps) {
  const setUp = info.exists && info.vellomar;
  const mac = isMac();
  const label = (action: CliAction, idle: string) => (running === action ? RUNNING_LABEL[action] : idle);
  return (
    <div class="action-bar" role="toolbar" aria-label="Project actions">
      {setUp && (
        <>
          <button type="button" class="btn btn-primary" disabled={running !== null} onClick={() => onRun('check')}>
            <Glyph name="check" /> {label('check', 'Check')}
          </button>
          <button type="button" class="btn" disabled={running !== null} onClick={() => onRun('sync-dry-run')}>
            <Glyph name="refresh" /> {label('sync-dry-run', 'Sync…')}
          </button>
          <button type="button" class="btn" disabled={running !== null} onClick={() => onRun('doctor')}>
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
        <button type="button" class="btn" onClick={() => onOpen('reveal')}>
          {mac ? 'Finder' : 'Folder'}
        </button>
      )}
      {info.exists && mac && (
        <button type="button" class="btn" onClick={() => onOpen('terminal')}>
          Terminal
        </button>
      )}
      <button type="button" class="btn btn-danger" onClick={() => openStopGuarding(record)}>
        Stop guarding…
      </button>
    </div>
  );
}
