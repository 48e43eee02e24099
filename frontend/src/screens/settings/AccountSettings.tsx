// The account section: sign out, download the server's data, delete the account.

import { useEffect, useRef, useState } from 'preact/hooks';
import { ErrorLine } from '../../components/bits';
import { accountDelete, accountExport, accountGet } from '../../lib/commands';
import { errorText } from '../../lib/errors';
import { replaceRoute } from '../../router';
import { signOutAndRestart } from '../../shell/AccountMenu';
import { onboarding, resetOnboarding, updateOnboarding } from '../../state/onboarding';
import { showToast } from '../../state/toast';
import { Group, Row, SettingsLayout } from './SettingsLayout';

/** A focus of the window reloads the account unless the last load was under this long ago. */
export const FOCUS_RELOAD_MS = 5000;

/** Whether the typed confirmation names the account: trimmed and in lower case, it equals the address. */
export const confirmsAddress = (typed: string, email: string) => typed.trim().toLowerCase() === email.toLowerCase();

export function AccountSettings() {
  const account = onboarding.value.account;
  const [error, setError] = useState<string | null>(null);
  const [signingOut, setSigningOut] = useState(false);
  const [saving, setSaving] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const [typed, setTyped] = useState('');
  const [deleting, setDeleting] = useState(false);
  const lastLoad = useRef(Date.now());

  useEffect(() => {
    let shown = true;
    const load = () =>
      accountGet().then(
        (a) => {
          if (!shown) return;
          if (a) updateOnboarding({ account: a, email: a.email });
          else replaceRoute('/welcome');
        },
        (e) => shown && setError(errorText(e)),
      );
    lastLoad.current = Date.now();
    void load();
    const onFocus = () => {
      if (Date.now() - lastLoad.current < FOCUS_RELOAD_MS) return;
      lastLoad.current = Date.now();
      void load();
    };
    window.addEventListener('focus', onFocus);
    return () => {
      shown = false;
      window.removeEventListener('focus', onFocus);
    };
  }, []);

  if (!account) {
    return (
      <SettingsLayout current="settingsAccount">{error !== null ? <ErrorLine text={error} /> : <p class="status-line">Loading your account…</p>}</SettingsLayout>
    );
  }
  const email = account.email;

  const signOut = () => {
    setSigningOut(true);
    void signOutAndRestart();
  };
  const download = () => {
    setSaving(true);
    accountExport()
      .then(
        (path) => showToast(`Saved to ${path}`),
        (e) => setError(errorText(e)),
      )
      .finally(() => setSaving(false));
  };
  const remove = () => {
    setDeleting(true);
    setError(null);
    accountDelete(typed).then(
      () => {
        resetOnboarding().catch(() => {});
        replaceRoute('/welcome');
      },
      (e) => {
        setDeleting(false);
        setError(errorText(e));
      },
    );
  };

  return (
    <SettingsLayout current="settingsAccount">
      {error !== null && <ErrorLine text={error} />}
      <Group title="Account">
        <Row title={`Sign out of ${email}`}>
          <button type="button" class="btn btn-danger btn-small" disabled={signingOut} onClick={signOut}>
            {signingOut ? 'Signing out…' : 'Sign out'}
          </button>
        </Row>
        <Row title="Download my data" hint="Everything the Vellomar server keeps about you, saved as a JSON file in Downloads.">
          <button type="button" class="btn btn-small" disabled={saving} onClick={download}>
            {saving ? 'Saving…' : 'Download'}
          </button>
        </Row>
        <div class="set-row set-row-stack">
          <div class="set-row-line">
            <div class="set-row-text">
              <div class="set-row-title">Delete account</div>
              <div class="set-hint">Removes your account and its sessions from the Vellomar server for good. Projects, memory and maps on this computer are not touched.</div>
            </div>
            {!confirming && (
              <div class="set-row-right">
                <button
                  type="button"
                  class="btn btn-danger btn-small"
                  onClick={() => {
                    setTyped('');
                    setConfirming(true);
                  }}
                >
                  Delete account…
                </button>
              </div>
            )}
          </div>
          {confirming && (
            <div class="set-confirm">
              <input
                class="input grow"
                type="text"
                autocomplete="off"
                placeholder={`Type ${email} to confirm`}
                aria-label={`Type ${email} to confirm`}
                value={typed}
                onInput={(e) => setTyped(e.currentTarget.value)}
              />
              <button type="button" class="btn btn-small" disabled={deleting} onClick={() => setConfirming(false)}>
                Cancel
              </button>
              <button type="button" class="btn btn-small btn-solid-danger" disabled={deleting || !confirmsAddress(typed, email)} onClick={remove}>
                {deleting ? 'Deleting…' : 'Delete forever'}
              </button>
            </div>
          )}
        </div>
      </Group>
    </SettingsLayout>
  );
}
