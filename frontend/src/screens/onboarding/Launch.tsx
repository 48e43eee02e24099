// The first screen of the main window: the saved setup, Claude Code and the plugin are checked, then
// the user goes on to sign-in, set-up or the overview.

import { useEffect, useRef, useState } from 'preact/hooks';
import { AppMark, ErrorLine, Spinner } from '../../components/bits';
import { Icon } from '../../components/Icon';
import { accountGet, startupChecks } from '../../lib/commands';
import { errorText } from '../../lib/errors';
import type { Account, StartupChecks } from '../../lib/types';
import { replaceRoute } from '../../router';
import type { RoutePath } from '../../routes';
import { updateOnboarding } from '../../state/onboarding';
import { LAUNCH_CHECKS, launchTarget, type SignIn } from './onboardingModel';
import './onboarding.css';

function stepMs(): number {
  const reduced = typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;
  return reduced ? 80 : 450;
}

interface Result {
  checks: StartupChecks;
  target: RoutePath;
}

export function Launch() {
  const [result, setResult] = useState<Result | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [shown, setShown] = useState(0);
  const run = useRef(0);
  const timers = useRef<ReturnType<typeof setTimeout>[]>([]);

  const clearTimers = () => {
    for (const t of timers.current) clearTimeout(t);
    timers.current = [];
  };

  const start = () => {
    const mine = ++run.current;
    clearTimers();
    setResult(null);
    setError(null);
    setShown(0);
    const signIn = accountGet().then(
      (account): { state: SignIn; account: Account | null } => (account ? { state: 'account', account } : { state: 'signed-out', account: null }),
      () => ({ state: 'unknown' as SignIn, account: null }),
    );
    Promise.all([startupChecks(), signIn]).then(
      ([checks, who]) => {
        if (run.current !== mine) return;
        updateOnboarding({ pluginInstalled: checks.plugin.installed, account: who.account, email: who.account?.email ?? '' });
        const target = launchTarget(checks, who.state);
        setResult({ checks, target });
        const step = stepMs();
        for (let i = 1; i <= LAUNCH_CHECKS.length; i++) timers.current.push(setTimeout(() => run.current === mine && setShown(i), step * i));
        timers.current.push(setTimeout(() => run.current === mine && replaceRoute(target), step * LAUNCH_CHECKS.length + 2 * step));
      },
      (e) => run.current === mine && setError(errorText(e)),
    );
  };

  useEffect(() => {
    start();
    return () => {
      run.current++;
      clearTimers();
    };
  }, []);

  return (
    <section class="launch">
      <h1 class="launch-title">{error !== null ? 'Vellomar Pro couldn’t start' : 'Starting Vellomar Pro'}</h1>
      <AppMark size={160} />
      {error !== null ? (
        <div class="launch-error">
          <ErrorLine text={error} />
          <button type="button" class="btn btn-primary btn-large" onClick={start}>
            Try again
          </button>
        </div>
      ) : (
        <ol class="launch-checks" aria-label="Start-up checks">
          {LAUNCH_CHECKS.map((check, i) => {
            const done = result !== null && i < shown;
            const running = !done && i === (result === null ? 0 : shown);
            const outcome = done && result ? check.run(result.checks) : null;
            return (
              <li key={check.label} class={`launch-check ${done ? 'is-done' : running ? 'is-running' : 'is-waiting'}`}>
                <span class="launch-mark">
                  {outcome ? outcome.mark === 'done' ? <Icon name="check" label="Done" /> : <Icon name="alert" label="Warning" /> : running ? <Spinner /> : <span class="launch-dot" />}
                </span>
                <span class="launch-text">
                  <span class="launch-label">{check.label}</span>
                  {outcome && <span class={`launch-detail mono ${outcome.mark === 'warn' ? 'warn' : ''}`}>{outcome.text}</span>}
                </span>
              </li>
            );
          })}
        </ol>
      )}
      {result !== null && error === null && (
        <a
          class="link"
          href={`#${result.target}`}
          onClick={(e) => {
            e.preventDefault();
            replaceRoute(result.target);
          }}
        >
          {result.target === '/' ? 'Open now' : 'Continue'}
        </a>
      )}
    </section>
  );
}
