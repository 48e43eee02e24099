// Reads what a view shows: on open, on a change of its inputs and, given a period, on the shared
// ticker. A reply that comes once the view is gone or its inputs have changed is dropped, and one
// that says what the last one said keeps the value, and so the view, as it is. A command that the
// user starts goes through `useCommand` instead.

import { useEffect, useRef, useState } from 'preact/hooks';
import { sameJson } from '../state/same';
import { every } from '../state/ticker';
import { errorText } from './errors';

/** What a change of the inputs clears at once, before the first answer for the new ones comes. */
export type Forget = 'both' | 'value' | 'error' | 'nothing';

export interface ReadingOptions<T> {
  /** Reads again on the ticker's beat every so often while the inputs stay. */
  periodMs?: number;
  forget?: Forget;
  /** Sees every reply that is still wanted, once the value is set. */
  onReply?: (reply: T) => void;
}

export interface Reading<T> {
  value: T | null;
  error: string | null;
  /** No reply and no error has come yet for the current inputs. */
  reading: boolean;
  /** Reads once more now; settles once the reply is handled or dropped. */
  refresh(): Promise<void>;
}

interface Answer<T> {
  /** Which inputs the answer belongs to: one more for every change. */
  generation: number;
  value: T | null;
  error: string | null;
  answered: boolean;
}

function forgotten<T>(last: Answer<T>, generation: number, forget: Forget): Answer<T> {
  return {
    generation,
    value: forget === 'both' || forget === 'value' ? null : last.value,
    error: forget === 'both' || forget === 'error' ? null : last.error,
    answered: false,
  };
}

const sameInputs = (a: readonly unknown[], b: readonly unknown[]) => a.length === b.length && a.every((x, i) => Object.is(x, b[i]));

/** `read` is null while there is nothing to read; whether it is must follow from the inputs. */
export function useReading<T>(read: (() => Promise<T>) | null, inputs: readonly unknown[], { periodMs, forget = 'both', onReply }: ReadingOptions<T> = {}): Reading<T> {
  const asked = useRef({ inputs, generation: 0 });
  if (!sameInputs(asked.current.inputs, inputs)) asked.current = { inputs, generation: asked.current.generation + 1 };
  const { generation } = asked.current;
  const [answer, setAnswer] = useState<Answer<T>>({ generation, value: null, error: null, answered: false });
  const again = useRef<() => Promise<void>>(() => Promise.resolve());

  useEffect(() => {
    again.current = () => Promise.resolve();
    if (read === null) return;
    let wanted = true;
    // The answer for these inputs, from what was shown before them as the change of inputs left it.
    const ours = (last: Answer<T>) => (last.generation === generation ? last : forgotten(last, generation, forget));
    const start = () =>
      read().then(
        (reply) => {
          if (!wanted) return;
          setAnswer((last) => {
            const base = ours(last);
            const value = base.value !== null && sameJson(base.value, reply) ? base.value : reply;
            if (base === last && value === last.value && last.error === null && last.answered) return last;
            return { generation, value, error: null, answered: true };
          });
          onReply?.(reply);
        },
        (e) => {
          if (!wanted) return;
          const error = errorText(e);
          setAnswer((last) => {
            const base = ours(last);
            if (base === last && last.error === error && last.answered) return last;
            return { ...base, error, answered: true };
          });
        },
      );
    again.current = start;
    void start();
    const stop = periodMs === undefined ? null : every(periodMs, () => void start());
    return () => {
      wanted = false;
      stop?.();
    };
  }, [generation]);

  const shown = answer.generation === generation ? answer : forgotten(answer, generation, forget);
  return { value: shown.value, error: shown.error, reading: read !== null && !shown.answered, refresh: () => again.current() };
}
