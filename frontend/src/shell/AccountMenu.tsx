// The account trigger at the top of the sidebar and its menu.

import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import { InitialsAvatar } from '../components/bits';
import { ConfirmDialog } from '../components/Dialogs';
import { Icon } from '../components/Icon';
import { useMenuBehaviour } from '../components/menu';
import { signOut } from '../lib/commands';
import { identity, type Identity } from '../lib/helpers';
import { navigate, replaceRoute } from '../router';
import { onboarding, resetOnboarding } from '../state/onboarding';

/** Shown until the account record is known. */
export const PLACEHOLDER_IDENTITY: Identity = { localPart: '', fullName: 'Your account', shortName: 'Account', initials: '··' };

/** Signs out (a failure is ignored), resets the onboarding state and always ends at "/welcome". */
export async function signOutAndRestart(): Promise<void> {
  try {
    await signOut();
  } catch {
    // Signed out locally or not, the user starts again at sign-in.
  }
  try {
    await resetOnboarding();
  } catch {
    // As above.
  }
  replaceRoute('/welcome');
}

/** The full name when it fits beside the avatar and chevron (with 18 px to spare), else the short name. */
function useFittingName(who: Identity) {
  const room = useRef<HTMLSpanElement>(null);
  const measure = useRef<HTMLSpanElement>(null);
  const [fits, setFits] = useState(true);
  useLayoutEffect(() => {
    const check = () => {
      if (!room.current || !measure.current) return;
      setFits(measure.current.scrollWidth + 18 <= room.current.clientWidth);
    };
    check();
    window.addEventListener('resize', check);
    const observer = typeof ResizeObserver !== 'undefined' ? new ResizeObserver(check) : null;
    if (observer && room.current) observer.observe(room.current);
    return () => {
      window.removeEventListener('resize', check);
      observer?.disconnect();
    };
  }, [who.fullName]);
  return { room, measure, name: fits ? who.fullName : who.shortName };
}

export function AccountMenu() {
  const account = onboarding.value.account;
  const who = account ? identity(account) : PLACEHOLDER_IDENTITY;
  const email = account?.email ?? onboarding.value.email;
  const [open, setOpen] = useState(false);
  const [confirm, setConfirm] = useState<'signOut' | 'switch' | null>(null);
  const trigger = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);
  const { room, measure, name } = useFittingName(who);
  const close = () => setOpen(false);
  useMenuBehaviour(open, menu, trigger, close);

  const choose = (fn: () => void) => () => {
    close();
    fn();
  };
  const confirmed = () => {
    setConfirm(null);
    void signOutAndRestart();
  };

  return (
    <div class="account">
      <button
        ref={trigger}
        type="button"
        class="account-trigger"
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen(!open)}
      >
        <InitialsAvatar initials={who.initials} />
        <span ref={room} class="account-name-room">
          <span class="account-name">{name}</span>
          <span ref={measure} class="account-name-measure" aria-hidden="true">
            {who.fullName}
          </span>
        </span>
        <Icon name="chevron" size={14} />
      </button>
      {open && (
        <div ref={menu} class="menu account-menu" role="menu" aria-label="Account">
          <div class="account-head">
            <InitialsAvatar initials={who.initials} size={40} />
            <div>
              <div class="account-head-name">{who.fullName}</div>
              <div class="account-head-email">{email}</div>
            </div>
          </div>
          <div class="menu-sep" role="separator" />
          <button type="button" role="menuitem" tabIndex={-1} class="menu-item" onClick={choose(() => navigate('settingsAccount'))}>
            Account settings
          </button>
          <button type="button" role="menuitem" tabIndex={-1} class="menu-item" onClick={choose(() => setConfirm('switch'))}>
            Switch account…
          </button>
          <div class="menu-sep" role="separator" />
          <button type="button" role="menuitem" tabIndex={-1} class="menu-item danger" onClick={choose(() => setConfirm('signOut'))}>
            Sign out
          </button>
        </div>
      )}
      {confirm === 'signOut' && (
        <ConfirmDialog
          title="Sign out of Vellomar Pro?"
          body="Claude Code keeps working, and your projects, maps and memory stay on this computer."
          confirmLabel="Sign out"
          onConfirm={confirmed}
          onCancel={() => setConfirm(null)}
        />
      )}
      {confirm === 'switch' && (
        <ConfirmDialog
          title="Switch account?"
          body={`You’ll be signed out of ${email} and can sign in with another account.`}
          confirmLabel="Continue"
          primary
          onConfirm={confirmed}
          onCancel={() => setConfirm(null)}
        />
      )}
    </div>
  );
}
