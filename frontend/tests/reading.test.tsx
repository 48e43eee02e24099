import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { render } from 'preact';
import { useEffect } from 'preact/hooks';
import { useReading, type Forget, type Reading } from '../src/lib/useReading';
import { mountRoot, settle, unmountRoot, until } from './fake-shell';

// A view of one reading whose replies the test gives by hand, for whichever input asked.
interface Asked {
  input: string;
  answer: (reply: unknown) => void;
  fail: (error: string) => void;
}

describe('a reading', () => {
  let root: HTMLElement;
  let asked: Asked[];
  let seen: Reading<unknown>;
  let renders: number;
  let replies: unknown[];
  // The input of the last render whose effects have run, undefined before the first and once the
  // view's clean-ups have run; the reading's own effects and clean-ups run just before the probe's.
  let ranFor: string | null | undefined;
  const Probe = ({ input, forget }: { input: string | null; forget?: Forget }) => {
    renders++;
    seen = useReading(
      input === null ? null : () => new Promise<unknown>((answer, fail) => asked.push({ input, answer, fail })),
      [input],
      { forget, onReply: (reply) => replies.push(reply) },
    );
    useEffect(() => {
      ranFor = input;
      return () => {
        ranFor = undefined;
      };
    }, [input]);
    return null;
  };
  const show = async (input: string | null, forget?: Forget) => {
    render(<Probe input={input} forget={forget} />, root);
    await until(() => expect(ranFor).toBe(input));
  };
  const last = (input: string) => asked.filter((a) => a.input === input).at(-1)!;

  beforeEach(() => {
    root = mountRoot();
    asked = [];
    renders = 0;
    replies = [];
    ranFor = undefined;
  });
  afterEach(() => unmountRoot(root));

  // After a value and then a failed read for "a", another input shows until its own first answer:
  it.each<[Forget, unknown, string | null]>([
    ['both', null, null],
    ['value', null, 'down'],
    ['error', ['a'], null],
    ['nothing', ['a'], 'down'],
  ])('forgetting %s on a change of inputs shows value %j and error %j', async (forget, value, error) => {
    await show('a', forget);
    last('a').answer(['a']);
    await until(() => expect(seen.value).toEqual(['a']));
    void seen.refresh();
    last('a').fail('down');
    await until(() => expect([seen.value, seen.error, seen.reading]).toEqual([['a'], 'down', false]));
    await show('b', forget);
    expect([seen.value, seen.error, seen.reading]).toEqual([value, error, true]);
    last('b').answer(['b']);
    await until(() => expect([seen.value, seen.error, seen.reading]).toEqual([['b'], null, false]));
  });

  it('drops the reply for inputs since changed, and every reply once the view is gone', async () => {
    await show('a');
    await show('b');
    last('a').answer('for a');
    await settle();
    expect(seen.value).toBeNull();
    last('b').answer('for b');
    await until(() => expect(seen.value).toBe('for b'));
    void seen.refresh();
    render(null, root);
    await until(() => expect(ranFor).toBeUndefined());
    last('b').answer('late');
    await settle();
    expect(replies).toEqual(['for b']);
  });

  it('keeps its value, and renders nothing, when a reply says what the last one said', async () => {
    await show('a');
    last('a').answer({ items: [1, 2] });
    await until(() => expect(seen.value).toEqual({ items: [1, 2] }));
    const first = seen.value;
    const before = renders;
    void seen.refresh();
    last('a').answer({ items: [1, 2] });
    // The reading hands on each reply it keeps once its state is set, and the render that state
    // would ask for comes before the next macrotask.
    await until(() => expect(replies).toHaveLength(2));
    expect(renders).toBe(before);
    expect(seen.value).toBe(first);
  });

  it('reads nothing and shows nothing while there is nothing to read', async () => {
    await show('a');
    last('a').answer('for a');
    await until(() => expect(seen.value).toBe('for a'));
    await show(null);
    expect([seen.value, seen.error, seen.reading]).toEqual([null, null, false]);
    await seen.refresh();
    expect(asked).toHaveLength(1);
  });
});
