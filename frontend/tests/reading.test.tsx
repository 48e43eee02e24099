import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { render } from 'preact';
import { useReading, type Forget, type Reading } from '../src/lib/useReading';
import { frame, mountRoot, unmountRoot } from './fake-shell';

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
  const Probe = ({ input, forget }: { input: string | null; forget?: Forget }) => {
    renders++;
    seen = useReading(
      input === null ? null : () => new Promise<unknown>((answer, fail) => asked.push({ input, answer, fail })),
      [input],
      { forget, onReply: (reply) => replies.push(reply) },
    );
    return null;
  };
  const show = async (input: string | null, forget?: Forget) => {
    render(<Probe input={input} forget={forget} />, root);
    await frame();
  };
  const last = (input: string) => asked.filter((a) => a.input === input).at(-1)!;

  beforeEach(() => {
    root = mountRoot();
    asked = [];
    renders = 0;
    replies = [];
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
    await frame();
    void seen.refresh();
    last('a').fail('down');
    await frame();
    expect([seen.value, seen.error, seen.reading]).toEqual([['a'], 'down', false]);
    await show('b', forget);
    expect([seen.value, seen.error, seen.reading]).toEqual([value, error, true]);
    last('b').answer(['b']);
    await frame();
    expect([seen.value, seen.error, seen.reading]).toEqual([['b'], null, false]);
  });

  it('drops the reply for inputs since changed, and every reply once the view is gone', async () => {
    await show('a');
    await show('b');
    last('a').answer('for a');
    await frame();
    expect(seen.value).toBeNull();
    last('b').answer('for b');
    await frame();
    expect(seen.value).toBe('for b');
    void seen.refresh();
    render(null, root);
    await frame();
    last('b').answer('late');
    await frame();
    expect(replies).toEqual(['for b']);
  });

  it('keeps its value, and renders nothing, when a reply says what the last one said', async () => {
    await show('a');
    last('a').answer({ items: [1, 2] });
    await frame();
    const first = seen.value;
    const before = renders;
    void seen.refresh();
    last('a').answer({ items: [1, 2] });
    await frame();
    expect(renders).toBe(before);
    expect(seen.value).toBe(first);
  });

  it('reads nothing and shows nothing while there is nothing to read', async () => {
    await show('a');
    last('a').answer('for a');
    await frame();
    await show(null);
    expect([seen.value, seen.error, seen.reading]).toEqual([null, null, false]);
    await seen.refresh();
    expect(asked).toHaveLength(1);
  });
});
