// The settings window: the section list beside the current section, outside the main-window shell.

import type { ComponentChildren } from 'preact';
import { Pill, type Tone } from '../../components/bits';
import { Icon } from '../../components/Icon';
import { navigate } from '../../router';
import { settingsSections, type RouteKey } from '../../routes';
import { ServiceCard } from '../../shell/ServiceCard';
import { useServiceStore } from '../../state/service';
import './settings.css';

const GLYPHS: Record<string, string> = {
  cog: 'M12 15a3 3 0 1 0 0-6 3 3 0 0 0 0 6zM12 2v3M12 19v3M4.9 4.9l2.1 2.1M17 17l2.1 2.1M2 12h3M19 12h3M4.9 19.1 7 17M17 7l2.1-2.1',
  person: 'M12 12a4 4 0 1 0 0-8 4 4 0 0 0 0 8zM4 21a8 8 0 0 1 16 0',
  terminal: 'm5 8 4 4-4 4M12 16h7',
  download: 'M12 4v11M7 10l5 5 5-5M5 20h14',
  shield: 'M12 3 5 6v6c0 4.5 3 7.5 7 9 4-1.5 7-4.5 7-9V6z',
  tune: 'M4 7h10M18 7h2M4 17h4M12 17h8M14 5v4M8 15v4',
};

export function SettingsGlyph({ name, size = 14 }: { name: string; size?: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">
      <path d={GLYPHS[name]} />
    </svg>
  );
}

export function Tile({ colour, glyph, size = 22 }: { colour: string; glyph: string; size?: number }) {
  return (
    <span class="set-tile" style={{ background: colour, width: `${size}px`, height: `${size}px` }} aria-hidden="true">
      <SettingsGlyph name={glyph} size={Math.round(size * 0.62)} />
    </span>
  );
}

const sections = settingsSections();

export function SettingsLayout({ current, children }: { current: RouteKey; children: ComponentChildren }) {
  const service = useServiceStore();
  const section = sections.find((s) => s.key === current) ?? sections[0];
  return (
    <div class="settings" role="region" aria-label="Settings">
      <aside class="set-side" aria-label="Settings sections">
        <h2 class="set-side-title">Settings</h2>
        <nav aria-label="Sections">
          <ul class="set-list">
            {sections.map((s) => (
              <li key={s.key}>
                <a
                  class={s.key === section.key ? 'set-entry active' : 'set-entry'}
                  href={`#${s.path}`}
                  aria-current={s.key === section.key ? 'page' : undefined}
                  onClick={(e) => {
                    e.preventDefault();
                    navigate(s.key);
                  }}
                >
                  <Tile colour={s.section.colour} glyph={s.section.glyph} />
                  <span>{s.section.label}</span>
                </a>
              </li>
            ))}
          </ul>
        </nav>
        <div class="grow" />
        <ServiceCard service={service} />
      </aside>
      <section class="set-main">
        <header class="set-head">
          <div>
            <h1 class="set-title">{section.section.label}</h1>
            <p class="set-caption">Vellomar Pro</p>
          </div>
          <button type="button" class="icon-btn round" aria-label="Close settings" onClick={() => navigate('overview')}>
            <Icon name="close" />
          </button>
        </header>
        <div class="set-body">{children}</div>
      </section>
    </div>
  );
}

/** A section heading over a group of rows. */
export function Group({ title, children, hint }: { title: string; children: ComponentChildren; hint?: ComponentChildren }) {
  return (
    <section class="set-group" aria-label={title}>
      <h2 class="set-group-title">{title}</h2>
      <div class="set-rows">{children}</div>
      {hint !== undefined && <p class="set-hint set-group-hint">{hint}</p>}
    </section>
  );
}

/** A row: a title, an optional hint, and what it controls on the right. */
export function Row({ title, hint, children }: { title: ComponentChildren; hint?: ComponentChildren; children?: ComponentChildren }) {
  return (
    <div class="set-row">
      <div class="set-row-text">
        <div class="set-row-title">{title}</div>
        {hint !== undefined && <div class="set-hint">{hint}</div>}
      </div>
      {children !== undefined && <div class="set-row-right">{children}</div>}
    </div>
  );
}

export function SwitchRow({ title, hint, on, onChange }: { title: string; hint?: string; on: boolean; onChange: (on: boolean) => void }) {
  return (
    <Row title={title} hint={hint}>
      <button type="button" role="switch" class="set-switch" aria-checked={on} aria-label={title} onClick={() => onChange(!on)}>
        <span class="set-knob" />
      </button>
    </Row>
  );
}

/** A status row: a title, a value in monospaced type, optional controls and a small pill. */
export function StatusRowView({ title, value, tone, pill, children }: { title: string; value: ComponentChildren; tone: Tone; pill?: string; children?: ComponentChildren }) {
  return (
    <div class="set-row">
      <div class="set-row-text">
        <div class="set-row-title">{title}</div>
        <div class="set-value mono">{value}</div>
      </div>
      <div class="set-row-right">
        {children}
        {pill !== undefined && <Pill tone={tone}>{pill}</Pill>}
      </div>
    </div>
  );
}
