// Onboarding step 3: the folders Claude Code has opened, and which of them to guard.

import { useEffect, useRef, useState } from 'preact/hooks';
import { AppMark, Avatar, ErrorLine, NameLine, Pill, Spinner } from '../../components/bits';
import { Icon } from '../../components/Icon';
import { activityRecord, discoverProjects, pickFolder, saveSetup } from '../../lib/commands';
import { errorText } from '../../lib/errors';
import { counted, nowSecs } from '../../lib/helpers';
import { isDesktop } from '../../lib/mode';
import { navigate, replaceRoute } from '../../router';
import { onboarding, updateOnboarding } from '../../state/onboarding';
import { showToast } from '../../state/toast';
import { filterFolders, finishedSetup, lastUse, preselected } from './onboardingModel';
import { StepFrame } from './StepFrame';

export function PickProjects() {
  const state = onboarding.value;
  const found = state.found;
  const guarded = state.guarded;
  const [error, setError] = useState<string | null>(null);
  const [filter, setFilter] = useState('');

  useEffect(() => {
    if (onboarding.value.found !== null) return;
    let shown = true;
    discoverProjects().then(
      (list) => shown && updateOnboarding({ found: list, guarded: preselected(list, nowSecs()) }),
      (e) => shown && setError(`Couldn’t read Claude Code’s project list: ${errorText(e)}`),
    );
    return () => void (shown = false);
  }, []);

  const toggle = (path: string, on: boolean) => {
    const current = onboarding.value.guarded;
    updateOnboarding({ guarded: on ? (current.includes(path) ? current : [...current, path]) : current.filter((p) => p !== path) });
  };
  const addFolder = () => {
    if (!isDesktop()) {
      showToast('Opens a folder picker in the desktop build');
      return;
    }
    pickFolder().then(
      (picked) => {
        if (!picked) return;
        const list = onboarding.value.found ?? [];
        const sel = onboarding.value.guarded;
        updateOnboarding({
          found: list.some((p) => p.path === picked.path) ? list : [picked, ...list],
          guarded: sel.includes(picked.path) ? sel : [...sel, picked.path],
        });
      },
      (e) => setError(errorText(e)),
    );
  };

  const loading = found === null && error === null;
  const list = found ?? [];
  const shownList = filterFolders(list, filter);
  const filtering = filter.trim() !== '';
  const sub = loading
    ? 'Looking for the folders Claude Code has opened on this computer…'
    : list.length === 0
      ? 'Claude Code hasn’t opened any project folders here yet. Add one, or skip and add projects later.'
      : `Found ${list.length} ${list.length === 1 ? 'folder' : 'folders'} Claude Code has opened. Guarded projects get playbooks, maps, memory and the edit guard.`;
  const someUnselected = shownList.some((p) => !guarded.includes(p.path));
  const someSelected = shownList.some((p) => guarded.includes(p.path));
  const shownPaths = shownList.map((p) => p.path);
  const now = nowSecs();

  return (
    <StepFrame
      step={3}
      title="Pick the projects to guard"
      sub={sub}
      footer={
        <>
          <label class="check grow">
            <input type="checkbox" checked={state.openAtLogin} onChange={(e) => updateOnboarding({ openAtLogin: e.currentTarget.checked })} />
            Open at login
          </label>
          <button type="button" class="btn" onClick={() => navigate('setupConnect')}>
            Back
          </button>
          <button type="button" class="btn btn-primary" disabled={loading} onClick={() => navigate('setupDone')}>
            {guarded.length === 0 ? 'Skip for now' : `Guard ${counted(guarded.length, 'project')}`}
          </button>
        </>
      }
    >
      {!state.pluginInstalled && <p class="onb-note">Claude Code isn’t connected yet, so guarded projects wait until you install the plugin from Settings › Tools.</p>}
      {error !== null && <ErrorLine text={error} />}
      {loading && (
        <p class="status-line" role="status" aria-label="Looking for projects">
          <Spinner />
        </p>
      )}
      {list.length > 1 && (
        <div class="onb-filter">
          <label class="field grow">
            Filter projects
            <input class="input" type="search" placeholder="Filter by name or path" value={filter} onInput={(e) => setFilter(e.currentTarget.value)} />
          </label>
          <div class="onb-select">
            <span>
              {guarded.length} of {list.length} selected{filtering ? ` · showing ${shownList.length}` : ''}
            </span>
            {someUnselected && (
              <button type="button" class="link-button" onClick={() => updateOnboarding({ guarded: [...guarded, ...shownPaths.filter((p) => !guarded.includes(p))] })}>
                {filtering ? 'Select shown' : 'Select all'}
              </button>
            )}
            {someSelected && (
              <button type="button" class="link-button" onClick={() => updateOnboarding({ guarded: guarded.filter((p) => !shownPaths.includes(p)) })}>
                {filtering ? 'Unselect shown' : 'Select none'}
              </button>
            )}
          </div>
        </div>
      )}
      {filtering && shownList.length === 0 && list.length > 0 && <p class="onb-hint">No folders match “{filter.trim()}”.</p>}
      <ul class="onb-folders">
        {shownList.map((p) => (
          <li key={p.path}>
            <label class="onb-folder">
              <Avatar name={p.name} size={28} />
              <span class="grow min0">
                <span class="onb-folder-name">
                  <NameLine name={p.name}>
                    {' '}
                    {p.vellomar && <Pill tone="ok">Vellomar</Pill>} {!p.git && <Pill tone="muted">Not Git</Pill>}
                  </NameLine>
                </span>
                <span class="onb-folder-path mono">
                  {p.display} · {lastUse(p.lastUsed, now)}
                </span>
              </span>
              <input type="checkbox" checked={guarded.includes(p.path)} onChange={(e) => toggle(p.path, e.currentTarget.checked)} />
            </label>
          </li>
        ))}
      </ul>
      <button type="button" class="btn btn-small" onClick={addFolder}>
        Add a folder…
      </button>
    </StepFrame>
  );
}

export function AllSet() {
  const state = onboarding.value;
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const open = useRef<HTMLButtonElement>(null);
  useEffect(() => open.current?.focus(), []);
  const chosen = (state.found ?? []).filter((p) => state.guarded.includes(p.path));
  const finish = () => {
    setSaving(true);
    setError(null);
    const s = onboarding.value;
    saveSetup(finishedSetup(s)).then(
      () => {
        activityRecord('setup_completed', null, `${s.guarded.length} projects guarded`);
        replaceRoute('/');
      },
      (e) => {
        setSaving(false);
        setError(`Couldn’t save setup: ${errorText(e)}`);
      },
    );
  };
  const items = [
    state.pluginInstalled
      ? { ok: true, title: 'Claude Code is connected', detail: 'vellomar@vellomar is on for every project' }
      : { ok: false, title: 'Claude Code isn’t connected yet', detail: 'Install the plugin any time from Settings › Tools' },
    chosen.length === 0
      ? { ok: false, title: 'No projects guarded yet', detail: 'Add them any time from Projects' }
      : { ok: true, title: `${chosen.length} ${chosen.length === 1 ? 'project is' : 'projects are'} guarded`, detail: chosen.map((p) => p.name).join(' · ') },
    { ok: true, title: 'Lives in the menu bar', detail: `Closing the window keeps agents running.${state.openAtLogin ? ' Opens at login.' : ''}` },
  ];
  return (
    <section class="onb-done">
      <AppMark size={140} />
      <h1 class="onb-title">You’re all set</h1>
      <p class="onb-sub">Start a Claude Code session in a guarded project and the agents load their playbooks automatically.</p>
      <ul class="onb-done-list">
        {items.map((it) => (
          <li key={it.title} class={it.ok ? 'ok' : 'warn'}>
            <Icon name={it.ok ? 'check' : 'alert'} label={it.ok ? 'Ready' : 'Not yet'} />
            <span>
              <span class="onb-row-title">{it.title}</span>
              <span class="onb-hint">{it.detail}</span>
            </span>
          </li>
        ))}
      </ul>
      {error !== null && <ErrorLine text={error} />}
      <button type="button" class="btn btn-primary btn-large onb-wide" disabled={saving} onClick={finish} ref={open}>
        {saving ? 'Saving…' : 'Open Vellomar Pro'}
      </button>
      <button type="button" class="link-button" onClick={() => navigate('setupProjects')}>
        Change projects
      </button>
    </section>
  );
}
