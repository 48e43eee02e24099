// Reads a project's information whenever the path or one of the given flags changes; a reply for a
// path that is no longer asked about is dropped.

import { useEffect, useRef, useState } from 'preact/hooks';
import { projectInfo } from '../lib/commands';
import { errorText } from '../lib/errors';
import type { ProjectInfo } from '../lib/types';
import { useCommand } from '../lib/useCommand';

export function useProjectInfo(path: string | null, flags: unknown[]) {
  const [info, setInfo] = useState<ProjectInfo | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  const reading = useCommand({ latest: true });
  const lastPath = useRef<string | null>(null);

  const read = () => {
    if (path === null) return;
    setLoading(true);
    void reading.call(
      projectInfo(path),
      (reply) => {
        setInfo(reply);
        setError(null);
        setLoading(false);
      },
      (e) => {
        setError(errorText(e));
        setLoading(false);
      },
    );
  };

  useEffect(() => {
    if (lastPath.current !== path) {
      lastPath.current = path;
      setInfo(null);
      setError(null);
    }
    read();
    return () => reading.drop();
  }, [path, ...flags]);

  return { info, error, loading, reread: read };
}
