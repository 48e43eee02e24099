// The removal's groups for Claude Code's plugins and marketplaces, and for the account and this computer.

import { Pill } from '../../components/bits';
import type { InstalledPlugin, UninstallPlan } from '../../lib/types';
import { pluginScope } from './removalModel';

export function ClaudeGroup({ plan, plugins }: { plan: UninstallPlan; plugins: InstalledPlugin[] }) {
  return (
    <section class="rm-group" aria-label="Claude Code">
      <h2 class="rm-group-title">Claude Code</h2>
      <div class="rm-rows">
        {!plan.claudeFound ? (
          <div class="rm-row">Claude Code isn’t on this computer; nothing to remove there.</div>
        ) : plugins.length === 0 && plan.marketplaces.length === 0 ? (
          <div class="rm-row">No Vellomar plugins installed.</div>
        ) : (
          <>
            {plugins.map((p, i) => (
              <div class="rm-row rm-plugin" key={`p${i}`}>
                <div class="rm-row-text">
                  <div class="mono">{p.id}</div>
                  <div class="rm-hint">{pluginScope(p)}</div>
                </div>
                <Pill tone="muted">Uninstall</Pill>
              </div>
            ))}
            {plan.marketplaces.map((m, i) => (
              <div class="rm-row rm-market" key={`m${i}`}>
                <div class="rm-row-text">
                  <div class="mono">{m}</div>
                  <div class="rm-hint">Plugin marketplace</div>
                </div>
                <Pill tone="muted">Remove</Pill>
              </div>
            ))}
          </>
        )}
      </div>
    </section>
  );
}

export function AccountGroup({ plan }: { plan: UninstallPlan }) {
  return (
    <section class="rm-group" aria-label="Account and this computer">
      <h2 class="rm-group-title">Account and this computer</h2>
      <div class="rm-rows">
        <div class="rm-row">
          <div class="rm-row-text">
            <div class="rm-row-title">Sign-in</div>
            <div class="rm-hint">{plan.signedIn ? 'This computer is signed out of your Vellomar account' : 'Not signed in here'}</div>
          </div>
        </div>
        <div class="rm-row">
          <div class="rm-row-text">
            <div class="rm-row-title">Start at login</div>
            <div class="rm-hint">{plan.autostart ? 'Turned off' : 'Already off'}</div>
          </div>
        </div>
        <div class="rm-row">
          <div class="rm-row-text">
            <div class="rm-row-title">App data</div>
            <div class="rm-hint mono">{plan.data.length > 0 ? plan.data.join(' · ') : 'none'}</div>
          </div>
        </div>
      </div>
    </section>
  );
}
