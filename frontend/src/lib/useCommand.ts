// Calls commands for a view and drops the replies that come too late to be shown: every reply once
// the view is gone or once its `key` differs from the one it had at the call, and with `latest`,
// a reply that a later call (or `drop`) has overtaken.

import { useEffect, useRef } from 'preact/hooks';

export interface Command {
  /** Calls `command`; `onReply` or `onError` sees its outcome only while it is fresh. Settles once handled. */
  call<T>(command: Promise<T>, onReply: (reply: T) => void, onError: (e: unknown) => void): Promise<void>;
  /** Whether the reply to a call made now is still fresh, for a handler that does part of its work whatever comes. */
  fresh(): () => boolean;
  /** Makes every reply still on its way stale. */
  drop(): void;
}

interface Track {
  key: unknown;
  ticket: number;
  gone: boolean;
}

export function useCommand({ key = null, latest = false }: { key?: unknown; latest?: boolean } = {}): Command {
  const track = useRef<Track>({ key, ticket: 0, gone: false });
  // The key of what the view shows now, read when a reply comes.
  track.current.key = key;
  useEffect(() => {
    track.current.gone = false;
    return () => void (track.current.gone = true);
  }, []);
  const command = useRef<Command | null>(null);
  if (command.current === null) {
    const t = track.current;
    const fresh = () => {
      const asked = t.key;
      const ticket = latest ? ++t.ticket : t.ticket;
      return () => !t.gone && Object.is(t.key, asked) && t.ticket === ticket;
    };
    command.current = {
      call(promise, onReply, onError) {
        const isFresh = fresh();
        return promise.then(
          (reply) => void (isFresh() && onReply(reply)),
          (e) => void (isFresh() && onError(e)),
        );
      },
      fresh,
      drop: () => void t.ticket++,
    };
  }
  return command.current;
}
