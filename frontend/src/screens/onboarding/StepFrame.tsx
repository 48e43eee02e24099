// The frame of the onboarding steps: the welcome column beside the step's card.

import type { ComponentChildren } from 'preact';
import { AppMark } from '../../components/bits';
import './onboarding.css';

export const STEPS = ['Sign in', 'Connect Claude Code', 'Pick projects'] as const;

export function StepFrame({
  step,
  title,
  sub,
  children,
  footer,
}: {
  step: 1 | 2 | 3;
  title: string;
  sub: ComponentChildren;
  children: ComponentChildren;
  footer?: ComponentChildren;
}) {
  const n = STEPS.length;
  return (
    <div class="onb">
      <aside class="onb-welcome">
        <AppMark size={208} />
        <span class="onb-chip">Welcome to Vellomar Pro</span>
        <p class="onb-hero">Agents that run while the app runs.</p>
        <p class="onb-line">Pro holds your agent playbooks, feature maps and memory. Quit it any time — Claude Code carries on without them, and nothing is ever blocked.</p>
        <span class="onb-chip onb-feature">Runs on this computer only</span>
      </aside>
      <section class="onb-card">
        <div class="onb-caption">
          <span>
            Step {step} of {n} · {STEPS[step - 1]}
          </span>
          <span class="onb-marks">
            {STEPS.map((name, i) => (
              <span
                key={name}
                class={`onb-mark ${i + 1 < step ? 'done' : i + 1 === step ? 'current' : ''}`}
                aria-label={`Step ${i + 1} of ${n}`}
                aria-current={i + 1 === step ? 'step' : undefined}
                role="img"
              />
            ))}
          </span>
        </div>
        <h1 class="onb-title">{title}</h1>
        <p class="onb-sub">{sub}</p>
        <div class="onb-body">{children}</div>
        {footer !== undefined && <footer class="onb-foot">{footer}</footer>}
      </section>
    </div>
  );
}
