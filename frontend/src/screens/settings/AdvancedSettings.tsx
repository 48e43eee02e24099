// The Advanced section: support, diagnostics, running the first launch again, removal.

import { startupChecks } from '../../lib/commands';
import { navigate } from '../../router';
import { onboarding, resetOnboarding } from '../../state/onboarding';
import { serviceStore, useServiceStore } from '../../state/service';
import { showToast } from '../../state/toast';
import { copyText } from '../clipboard';
import { Group, Row, SettingsLayout } from './SettingsLayout';
import { diagnosticsText, SUPPORT_EMAIL } from './settingsModel';

function platformName(): string {
  return document.documentElement.dataset.platform || navigator.platform;
}

export async function copyDiagnostics(): Promise<void> {
  const checks = await startupChecks().catch(() => null);
  const { status, proPlugin } = serviceStore.value.value;
  const text = diagnosticsText({ platform: platformName(), status, checks, proPlugin, guarded: onboarding.value.guarded.length });
  showToast((await copyText(text)) ? 'Diagnostics copied — no project names or contents included' : 'Couldn’t reach the clipboard');
}

export function AdvancedSettings() {
  useServiceStore();
  const copyAddress = async () => showToast((await copyText(SUPPORT_EMAIL)) ? 'Support address copied' : 'Couldn’t reach the clipboard');
  const startOver = () => {
    resetOnboarding()
      .catch(() => {})
      .finally(() => navigate('launch'));
  };
  return (
    <SettingsLayout current="settingsAdvanced">
      <Group title="Support">
        <Row title="Email support" hint={<span class="mono">{SUPPORT_EMAIL}</span>}>
          <button type="button" class="btn btn-small" onClick={copyAddress}>
            Copy address
          </button>
        </Row>
        <Row title="Copy diagnostics" hint="Versions and service state, to paste into a support email. No project names or contents.">
          <button type="button" class="btn btn-small" onClick={() => void copyDiagnostics()}>
            Copy
          </button>
        </Row>
      </Group>
      <Group title="Start over">
        <Row title="Run first launch again" hint="Setup runs again from the start. Your account and your projects stay as they are.">
          <button type="button" class="btn btn-small" onClick={startOver}>
            Start over
          </button>
        </Row>
        <Row
          title="Remove Vellomar"
          hint="Uninstalls the Claude Code plugins, deletes the app’s data and, in the projects you tick, restores the backed-up files. Everything is listed before anything changes."
        >
          <a
            class="btn btn-danger btn-small"
            href="#/remove"
            onClick={(e) => {
              e.preventDefault();
              navigate('remove');
            }}
          >
            Remove…
          </a>
        </Row>
      </Group>
    </SettingsLayout>
  );
}
