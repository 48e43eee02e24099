// Onboarding step 1, second half: the six-digit code sent to the address, with a new code on request.

import { useEffect, useRef, useState } from 'preact/hooks';
import { useCommand } from '../../lib/useCommand';
import { ErrorLine } from '../../components/bits';
import { authStart, authVerify } from '../../lib/commands';
import { errorText } from '../../lib/errors';
import { navigate, replaceRoute } from '../../router';
import { onboarding, updateOnboarding } from '../../state/onboarding';
import { showToast } from '../../state/toast';
import { CodeBoxes, ResendHint } from './CodeEntry';
import { codeFailure, codeOf, fillDigits } from './onboardingModel';
import { StepFrame } from './StepFrame';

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
        navigate('setupConnect');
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
          <button type="button" class="btn" onClick={() => navigate('onboarding')}>
            Use a different email
          </button>
          <button type="button" class="btn btn-primary" disabled={checking || locked || boxes.some((d) => d === '')} onClick={() => submit(boxes)}>
            {checking ? 'Checking…' : 'Sign in'}
          </button>
        </>
      }
    >
      <CodeBoxes
        boxes={boxes}
        locked={locked}
        boxRef={(i, el) => void (refs.current[i] = el)}
        onClear={(i) => setBoxes(current.current.map((b, j) => (j === i ? '' : b)))}
        onEnter={enter}
        onKey={onKey}
      />
      {error !== null && <ErrorLine text={error} />}
      <ResendHint left={left} lead={lead} onResend={resend} />
    </StepFrame>
  );
}
