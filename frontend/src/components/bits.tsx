// Small shared pieces: avatars, pills, the error line, the spinner and the app mark.

import type { ComponentChildren } from 'preact';
import { avatarLetter, projectColour } from '../lib/helpers';
import { Icon } from './Icon';

export function Avatar({ name, size = 28 }: { name: string; size?: number }) {
  return (
    <span
      class="avatar"
      aria-hidden="true"
      style={{ background: projectColour(name), width: `${size}px`, height: `${size}px`, fontSize: `${Math.round(size * 0.45)}px` }}
    >
      {avatarLetter(name)}
    </span>
  );
}

/** The round avatar of an account, showing its initials. */
export function InitialsAvatar({ initials, size = 28 }: { initials: string; size?: number }) {
  return (
    <span class="avatar avatar-account" aria-hidden="true" style={{ width: `${size}px`, height: `${size}px`, fontSize: `${Math.round(size * 0.4)}px` }}>
      {initials}
    </span>
  );
}

export type Tone = 'ok' | 'warn' | 'danger' | 'muted';

/**
 * A pill keeps its width beside a name, which gives way first; a `wrap` pill, whose text may be
 * longer than its card or panel is wide, breaks onto more lines instead.
 */
export function Pill({ tone = 'muted', wrap, children }: { tone?: Tone; wrap?: boolean; children: ComponentChildren }) {
  return <span class={wrap ? `pill pill-${tone} pill-wrap` : `pill pill-${tone}`}>{children}</span>;
}

/** A name with the pills beside it, on one line: the name is cut with an ellipsis before a pill gives way. */
export function NameLine({ name, children }: { name: string; children?: ComponentChildren }) {
  return (
    <span class="name-line">
      <span class="name-text">{name}</span>
      {children}
    </span>
  );
}

export function ErrorLine({ text }: { text: string }) {
  return (
    <p class="error-line" role="alert">
      <Icon name="alert" />
      <span>{text}</span>
    </p>
  );
}

export function Spinner() {
  return <span class="spinner" aria-hidden="true" />;
}

/** The app mark: concentric rings, a glow and a core with the logo at 27 % of its size. */
export function AppMark({ size = 88 }: { size?: number }) {
  const logo = Math.round(size * 0.27);
  return (
    <span class="app-mark" style={{ width: `${size}px`, height: `${size}px` }} aria-hidden="true">
      <span class="app-mark-ring r1" />
      <span class="app-mark-ring r2" />
      <span class="app-mark-ring r3" />
      <span class="app-mark-glow" />
      <span class="app-mark-core">
        <svg width={logo} height={logo} viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2.4" stroke-linecap="round" stroke-linejoin="round">
          <path d="M4 5l8 14 8-14" />
        </svg>
      </span>
    </span>
  );
}
