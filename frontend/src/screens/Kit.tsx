// The design gallery of components and tokens. It calls no command.

import { useState } from 'preact/hooks';
import { AppMark, Avatar, ErrorLine, InitialsAvatar, Pill, Spinner } from '../components/bits';
import { Icon } from '../components/Icon';

const INKS = ['--ink-1', '--ink-2', '--ink-3', '--ink-4', '--ink-placeholder', '--icon'];
const COLOURS = ['--accent', '--accent-bar', '--accent-ink', '--accent-ink-2', '--live', '--live-ink', '--warn', '--warn-ink', '--danger', '--danger-ink'];
const FILLS = ['--fill-1', '--fill-2', '--fill-3', '--fill-selected', '--fill-hover', '--line', '--line-2', '--glass-edge'];

function Swatches({ names }: { names: string[] }) {
  return (
    <div class="swatches">
      {names.map((n) => (
        <div class="swatch">
          <span class="swatch-chip" style={{ background: `var(${n})` }} />
          <span class="mono swatch-name">{n}</span>
        </div>
      ))}
    </div>
  );
}

export function Kit() {
  const [on, setOn] = useState(true);
  return (
    <div class="gallery">
      <header class="gallery-head">
        <h1 class="gallery-title">Components</h1>
        <p class="gallery-line">Surfaces, colour, type and the pieces every screen is made of.</p>
      </header>
      <section class="kit-section">
        <h2 class="kit-heading">Surfaces</h2>
        <div class="kit-row">
          <div class="surface-demo" style={{ background: 'var(--surface-window)', borderRadius: 'var(--r-card)' }}>window</div>
          <div class="surface-demo" style={{ background: 'var(--surface-panel)', borderRadius: 'var(--r-card)' }}>panel</div>
          <div class="surface-demo" style={{ background: 'var(--surface-hero)', borderRadius: 'var(--r-card)' }}>hero</div>
          <AppMark size={88} />
        </div>
      </section>
      <section class="kit-section">
        <h2 class="kit-heading">Colour</h2>
        <Swatches names={INKS} />
        <Swatches names={COLOURS} />
        <Swatches names={FILLS} />
      </section>
      <section class="kit-section">
        <h2 class="kit-heading">Type</h2>
        <p class="type-xl">Good evening, Alex</p>
        <p class="type-l">Pro service running</p>
        <p>Body text is 13 px Inter at weight 400.</p>
        <p class="type-strong">Medium 500 · Semibold 600 · Bold 700</p>
        <p class="mono">~/code/atlas-web · vellomar init --apply · 47821</p>
      </section>
      <section class="kit-section">
        <h2 class="kit-heading">Buttons</h2>
        <div class="kit-row">
          <button type="button" class="btn btn-primary">Primary</button>
          <button type="button" class="btn">Secondary</button>
          <button type="button" class="btn btn-danger">Destructive</button>
          <button type="button" class="btn" disabled>Disabled</button>
          <button type="button" class="icon-btn round" aria-label="Settings"><Icon name="settings" /></button>
        </div>
      </section>
      <section class="kit-section">
        <h2 class="kit-heading">Inputs and controls</h2>
        <div class="kit-row">
          <input class="input" placeholder="you@example.com" aria-label="Email" />
          <label class="check"><input type="checkbox" checked={on} onChange={() => setOn(!on)} /> Open at login</label>
          <Spinner />
        </div>
      </section>
      <section class="kit-section">
        <h2 class="kit-heading">Pills and badges</h2>
        <div class="kit-row">
          <Pill tone="ok">Vellomar</Pill>
          <Pill tone="warn">Not Git</Pill>
          <Pill tone="danger">Stopped</Pill>
          <Pill tone="muted">Idle</Pill>
          <span class="badge">5</span>
          <span class="badge badge-accent">1</span>
        </div>
      </section>
      <section class="kit-section">
        <h2 class="kit-heading">Avatars and rows</h2>
        <div class="kit-row">
          {['atlas-web', 'billing-api', 'field notes', 'mobile-app', 'infra'].map((n) => <Avatar name={n} />)}
          <InitialsAvatar initials="AM" />
        </div>
        <div class="recent-row kit-demo-row">
          <Avatar name="atlas-web" size={26} />
          <span class="recent-text">
            <span class="recent-name">atlas-web</span>
            <span class="recent-status">Live now</span>
          </span>
          <span class="dot dot-live" aria-hidden="true" />
        </div>
      </section>
      <section class="kit-section">
        <h2 class="kit-heading">Messages</h2>
        <ErrorLine text="That folder isn’t one of your guarded projects." />
        <div class="toast toast-static">Agents paused for an hour</div>
      </section>
    </div>
  );
}
