// The design gallery of the states that aren't green. It calls no command.

import { AppMark, Pill } from '../components/bits';
import { Icon } from '../components/Icon';
import { navigate } from '../router';

// A terminal as Claude Code shows it while the app is not running (straight quotes: the
// monospaced font has no typographic apostrophe, and the box must line up).
function boxed(lines: string[]): string {
  const width = Math.max(...lines.map((l) => l.length));
  const rule = '─'.repeat(width + 2);
  return [`╭${rule}╮`, ...lines.map((l) => `│ ${l.padEnd(width)} │`), `╰${rule}╯`].join('\n');
}

const APP_QUIT_TERMINAL = ['> claude', boxed(['SessionStart hook: Vellomar Pro is not', 'running. Claude Code carries on as usual.']), '> Fix the failing checkout test'].join('\n');

export function States() {
  return (
    <div class="gallery">
      <header class="gallery-head">
        <h1 class="gallery-title">When things aren’t green</h1>
        <p class="gallery-line">Every state says what still works. Nothing here ever blocks Claude Code.</p>
        <button type="button" class="btn" onClick={() => navigate('overview')}>
          Back to Overview
        </button>
      </header>
      <div class="gallery-grid">
        <section class="card">
          <h2 class="card-title">App quit — what Claude Code shows</h2>
          <pre class="terminal mono">{APP_QUIT_TERMINAL}</pre>
          <p class="card-line">Sessions go on without the playbooks; edits are not held.</p>
          <Pill tone="muted">Service stopped</Pill>
        </section>
        <section class="card empty-card">
          <h2 class="card-title">No projects yet</h2>
          <AppMark size={64} />
          <p class="card-line">Pick the folders Claude Code works in, and they appear here.</p>
          <button type="button" class="btn btn-primary" disabled>
            Pick projects
          </button>
        </section>
        <section class="card">
          <h2 class="card-title">Notification — only for background work</h2>
          <div class="notification">
            <Icon name="bell" />
            <div>
              <div class="notification-title">Vellomar Pro</div>
              <div class="notification-text">atlas-web: the feature map is out of date after the last merge.</div>
            </div>
          </div>
          <p class="card-line">Nothing pops up while you work in a session.</p>
        </section>
      </div>
    </div>
  );
}
