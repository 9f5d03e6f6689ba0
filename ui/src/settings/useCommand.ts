import { useEffect, useRef, useState } from 'react';

export type Read<T> = { kind: 'loading' } | { kind: 'loaded'; value: T } | { kind: 'failed'; reason: unknown };

// One read made when the section shows; an answer after the section went away is dropped.
export function useCommand<T>(call: () => Promise<T>): Read<T> {
  const [read, setRead] = useState<Read<T>>({ kind: 'loading' });
  const first = useRef(call);
  useEffect(() => {
    let live = true;
    first.current().then(
      (value) => live && setRead({ kind: 'loaded', value }),
      (reason) => live && setRead({ kind: 'failed', reason }),
    );
    return () => {
      live = false;
    };
  }, []);
  return read;
}
