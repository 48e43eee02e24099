// The General and Privacy sections. General's controls are the page's own: they change what this
// screen shows and nothing else, and start afresh each time it is shown.

import { useState } from 'preact/hooks';
import { navigate } from '../../router';
import { Group, Row, SettingsLayout, SwitchRow, Tile } from './SettingsLayout';

const THEMES = ['System', 'Light', 'Dark'] as const;
const ACCENTS = [
  { name: 'Blue', fill: '#2F7BF6' },
  { name: 'Teal', fill: '#1FA58F' },
  { name: 'Pink', fill: '#D9558F' },
  { name: 'Amber', fill: '#FFB547' },
  { name: 'Follow system accent', fill: 'conic-gradient(#FF5F57, #FFB547, #34C759, #2F7BF6, #D9558F, #FF5F57)' },
];

export function GeneralSettings() {
  const [atLogin, setAtLogin] = useState(true);
  const [menuBar, setMenuBar] = useState(true);
  const [dock, setDock] = useState(false);
  const [onClose, setOnClose] = useState('Keep agents running');
  const [notifyDone, setNotifyDone] = useState(true);
  const [notifyRepair, setNotifyRepair] = useState(true);
  const [notifyHeld, setNotifyHeld] = useState(false);
  const [theme, setTheme] = useState<string>('Dark');
  const [accent, setAccent] = useState('Blue');
  return (
    <SettingsLayout current="settingsGeneral">
      <Group title="Startup and presence">
        <SwitchRow title="Open Vellomar Pro at login" on={atLogin} onChange={setAtLogin} />
        <SwitchRow title="Show in menu bar" on={menuBar} onChange={setMenuBar} />
        <SwitchRow title="Show Dock icon" hint="Off makes Vellomar a menu bar app" on={dock} onChange={setDock} />
        <Row title="When the window closes">
          <select class="select" aria-label="When the window closes" value={onClose} onChange={(e) => setOnClose(e.currentTarget.value)}>
            <option>Keep agents running</option>
            <option>Quit Vellomar Pro</option>
          </select>
        </Row>
      </Group>
      <Group title="Notifications">
        <SwitchRow title="When background work finishes" on={notifyDone} onChange={setNotifyDone} />
        <SwitchRow title="When a project needs repair before a session" on={notifyRepair} onChange={setNotifyRepair} />
        <SwitchRow title="Every time an edit is held" on={notifyHeld} onChange={setNotifyHeld} />
      </Group>
      <Group title="Appearance">
        <Row title="Theme">
          <div class="seg" role="group" aria-label="Theme">
            {THEMES.map((t) => (
              <button key={t} type="button" aria-pressed={theme === t} onClick={() => setTheme(t)}>
                {t}
              </button>
            ))}
          </div>
        </Row>
        <Row title="Accent">
          <div class="set-swatches" role="group" aria-label="Accent colour">
            {ACCENTS.map((a) => (
              <button
                key={a.name}
                type="button"
                class="set-swatch"
                aria-label={a.name}
                aria-pressed={accent === a.name}
                style={{ background: a.fill }}
                onClick={() => setAccent(a.name)}
              />
            ))}
          </div>
        </Row>
      </Group>
    </SettingsLayout>
  );
}

const NEVER_SENT = ['Your code and project files', 'Rule files', 'Memory notes', 'Feature maps', 'Prompts and transcripts', 'The activity log'];

export function PrivacySettings() {
  return (
    <SettingsLayout current="settingsPrivacy">
      <div class="set-hero">
        <Tile colour="#D9558F" glyph="shield" size={44} />
        <div>
          <h2 class="set-hero-title">Your work stays on this computer.</h2>
          <p class="set-hint">Vellomar Pro goes online, always over HTTPS, only for the two things listed below.</p>
        </div>
      </div>
      <Group title="What leaves this computer">
        <Row title="Sign in" hint="Your email address, to the Vellomar server">
          <span class="set-when">When you sign in</span>
        </Row>
        <Row title="Update check" hint="The app version and platform">
          <span class="set-when">When you check</span>
        </Row>
      </Group>
      <Group title="Never sent">
        <ul class="set-tags">
          {NEVER_SENT.map((t) => (
            <li key={t} class="set-tag">
              <span aria-hidden="true">✓</span> {t}
            </li>
          ))}
        </ul>
      </Group>
      <Group title="Your data">
        <Row title="What the server keeps" hint="Your account and its sessions. Download them or delete the account on the account page.">
          <button type="button" class="btn btn-small" onClick={() => navigate('settingsAccount')}>
            Open Account
          </button>
        </Row>
        <Row title="Memory on this computer" hint="Read, edit or delete any agent’s notes, project by project.">
          <button type="button" class="btn btn-small" onClick={() => navigate('memory')}>
            Open Memory
          </button>
        </Row>
      </Group>
    </SettingsLayout>
  );
}
