// Onboarding step 1: the address that the sign-in code goes to; the code itself is asked for next.

import { useEffect, useRef, useState } from 'preact/hooks';
import { ErrorLine } from '../../components/bits';
import { authStart } from '../../lib/commands';
import { errorText } from '../../lib/errors';
import { navigate } from '../../router';
import { onboarding, updateOnboarding } from '../../state/onboarding';
import { codeOf, validAddress } from './onboardingModel';
import { StepFrame } from './StepFrame';

export function SignIn() {
  const [error, setError] = useState<string | null>(null);
  const [invalid, setInvalid] = useState(false);
  const [sending, setSending] = useState(false);
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => field.current?.focus(), []);

  const submit = (e: Event) => {
    e.preventDefault();
    const email = onboarding.value.email.trim().toLowerCase();
    if (!validAddress(email)) {
      setError('Enter the email address you use for Vellomar.');
      setInvalid(true);
      return;
    }
    setInvalid(false);
    setError(null);
    setSending(true);
    authStart(email).then(
      () => {
        updateOnboarding({ email });
        navigate('setupVerify');
      },
      (err) => {
        setSending(false);
        if (codeOf(err) === 'rate_limited') {
          updateOnboarding({ email });
          navigate('setupVerify');
        } else setError(errorText(err));
      },
    );
  };

  return (
    <StepFrame step={1} title="Sign in to Vellomar Pro" sub="Enter your email and we’ll send you a 6-digit code. New here? The same code creates your account.">
      <form class="onb-form" onSubmit={submit} noValidate>
        <label class="field" for="onb-email">
          Email
        </label>
        <input
          id="onb-email"
          ref={field}
          class="input"
          type="email"
          autocomplete="email"
          placeholder="you@example.com"
          aria-invalid={invalid}
          value={onboarding.value.email}
          onInput={(e) => {
            // The mark belongs to the address that was refused; an edited one has not been checked yet.
            setInvalid(false);
            updateOnboarding({ email: e.currentTarget.value });
          }}
        />
        {error !== null && <ErrorLine text={error} />}
        <button type="submit" class="btn btn-primary btn-large" disabled={sending}>
          {sending ? 'Sending code…' : 'Send code'}
        </button>
      </form>
    </StepFrame>
  );
}
