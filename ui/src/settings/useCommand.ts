import { useCallback, useEffect, useMemo, useRef, useState } from 'react';

export type Read<T> = { kind: 'loading' } | { kind: 'loaded'; value: T } | { kind: 'failed'; reason: unknown };

// One read made when the section shows, and again on `retry`; an answer after the section went away
// is dropped.
export function useCommand<T>(call: () => Promise<T>): Read<T> & { retry: () => void } {
  const [read, setRead] = useState<Read<T>>({ kind: 'loading' });
  const [reads, setReads] = useState(0);
  const first = useRef(call);
  useEffect(() => {
    let live = true;
    setRead({ kind: 'loading' });
    first.current().then(
      (value) => live && setRead({ kind: 'loaded', value }),
      (reason) => live && setRead({ kind: 'failed', reason }),
    );
    return () => {
      live = false;
    };
  }, [reads]);
  const retry = useCallback(() => setReads((n) => n + 1), []);
  return useMemo(() => ({ ...read, retry }), [read, retry]);
}
