// Onboarding step 1: the address that the sign-in code goes to, then the six-digit code.

import { useEffect, useRef, useState } from 'preact/hooks';
import { useCommand } from '../../lib/useCommand';
import { ErrorLine } from '../../components/bits';
import { authStart, authVerify } from '../../lib/commands';
import { errorText } from '../../lib/errors';
import { navigate, replaceRoute } from '../../router';
import { onboarding, updateOnboarding } from '../../state/onboarding';
import { showToast } from '../../state/toast';
import { codeFailure, fillDigits, validAddress } from './onboardingModel';
import { StepFrame } from './StepFrame';

const codeOf = (e: unknown) => (e !== null && typeof e === 'object' ? (e as { code?: unknown }).code : undefined);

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
        navigate('/welcome/verify');
      },
      (err) => {
        setSending(false);
        if (codeOf(err) === 'rate_limited') {
          updateOnboarding({ email });
          navigate('/welcome/verify');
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
          onInput={(e) => updateOnboarding({ email: e.currentTarget.value })}
        />
        {error !== null && <ErrorLine text={error} />}
        <button type="submit" class="btn btn-primary btn-large" disabled={sending}>
          {sending ? 'Sending code…' : 'Send code'}
        </button>
      </form>
    </StepFrame>
  );
}

const EMPTY = ['', '', '', '', '', ''];

export function Verify() {
  const email = onboarding.value.email;
  const [boxes, showBoxes] = useState<string[]>(EMPTY);
  // The boxes as last entered: keys can come faster than the screen renders.
  const current = useRef<string[]>(EMPTY);
  const setBoxes = (next: string[]) => {
    current.current = next;
    showBoxes(next);
  };
  const [error, setError] = useState<string | null>(null);
  const [locked, setLocked] = useState(false);
  const [checking, setChecking] = useState(false);
  const [left, setLeft] = useState(30);
  const refs = useRef<(HTMLInputElement | null)[]>([]);
  const verifying = useCommand();

  useEffect(() => {
    if (!email) replaceRoute('/welcome');
    refs.current[0]?.focus();
  }, []);
  useEffect(() => {
    if (left <= 0) return;
    const t = setTimeout(() => setLeft((s) => Math.max(0, s - 1)), 1000);
    return () => clearTimeout(t);
  }, [left]);

  const focus = (i: number) => refs.current[i]?.focus();
  const restart = () => {
    setBoxes(EMPTY);
    focus(0);
  };

  const busy = useRef(false);
  const submit = (digits: string[]) => {
    if (busy.current) return;
    busy.current = true;
    setChecking(true);
    void verifying.call(
      authVerify(email, digits.join('')),
      (reply) => {
        updateOnboarding({ account: reply.account, email: reply.account.email ?? email, created: reply.created });
        navigate('/welcome/connect');
      },
      (e) => {
        busy.current = false;
        setChecking(false);
        const failure = codeFailure(e, errorText(e));
        setError(failure.text);
        if (failure.lock) setLocked(true);
        restart();
      },
    );
  };

  const enter = (at: number, text: string, typed: boolean) => {
    const entry = typed ? text.slice(-1) : text;
    const next = fillDigits(current.current, at, entry);
    if (!next.changed) {
      setBoxes([...current.current]); // the box shows its digit again, not what was typed
      return;
    }
    setBoxes(next.boxes);
    setError(null);
    focus(next.focus);
    if (next.boxes.every((d) => d !== '') && !locked) submit(next.boxes);
  };

  const onKey = (i: number, e: KeyboardEvent) => {
    if (e.key === 'Backspace' && current.current[i] === '' && i > 0) {
      e.preventDefault();
      focus(i - 1);
    } else if (e.key === 'ArrowLeft' && i > 0) {
      e.preventDefault();
      focus(i - 1);
    } else if (e.key === 'ArrowRight' && i < 5) {
      e.preventDefault();
      focus(i + 1);
    }
  };

  const resend = () => {
    setError(null);
    authStart(email).then(
      (reply) => {
        setLeft(reply.resendAfter);
        setLocked(false);
        restart();
        showToast(`New code sent to ${email}`);
      },
      (e) => {
        setError(errorText(e));
        const retry = (e as { retryAfter?: unknown } | null)?.retryAfter;
        if (codeOf(e) === 'rate_limited' && typeof retry === 'number') setLeft(retry);
      },
    );
  };

  const lead = locked ? '' : 'No email? ';
  return (
    <StepFrame
      step={1}
      title="Check your email"
      sub={
        <>
          We sent a 6-digit code to <strong>{email}</strong>.
        </>
      }
      footer={
        <>
          <button type="button" class="btn" onClick={() => navigate('/welcome')}>
            Use a different email
          </button>
          <button type="button" class="btn btn-primary" disabled={checking || locked || boxes.some((d) => d === '')} onClick={() => submit(boxes)}>
            {checking ? 'Checking…' : 'Sign in'}
          </button>
        </>
      }
    >
      <fieldset class="onb-code" disabled={locked}>
        <legend>6-digit code</legend>
        {boxes.map((d, i) => (
          <input
            key={i}
            ref={(el) => void (refs.current[i] = el)}
            class="input onb-digit"
            inputMode="numeric"
            autocomplete={i === 0 ? 'one-time-code' : 'off'}
            aria-label={`Digit ${i + 1}`}
            value={d}
            disabled={locked}
            onInput={(e) => {
              const ev = e as InputEvent;
              if (ev.inputType === 'insertFromPaste') return; // the paste handler has it
              if (ev.inputType?.startsWith('delete')) {
                setBoxes(current.current.map((b, j) => (j === i ? '' : b)));
                return;
              }
              enter(i, e.currentTarget.value, true);
            }}
            onPaste={(e) => {
              e.preventDefault();
              enter(i, e.clipboardData?.getData('text') ?? '', false);
            }}
            onKeyDown={(e) => onKey(i, e)}
          />
        ))}
      </fieldset>
      {error !== null && <ErrorLine text={error} />}
      <p class="onb-hint">
        {left > 0 ? (
          `${lead}Check spam, or send a new code in ${left} s.`
        ) : (
          <>
            {lead}
            <button type="button" class="link-button" onClick={resend}>
              Send a new code
            </button>
          </>
        )}
      </p>
    </StepFrame>
  );
}
