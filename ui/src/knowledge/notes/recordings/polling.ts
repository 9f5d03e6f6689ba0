// The reading of a note's recordings while any of them awaits its upload or its transcript: again
// after 5 s, each wait 1.5 times the last, at most 30 s; never while the page is hidden, and at once
// (waits from 5 s again) when it shows again.
export const FIRST_WAIT_MS = 5000;
export const MAX_WAIT_MS = 30_000;

export function nextWait(last: number | null): number {
  return last === null ? FIRST_WAIT_MS : Math.min(MAX_WAIT_MS, last * 1.5);
}

export interface Poller {
  // After each reading: whether another one is needed.
  settle(needsMore: boolean): void;
  stop(): void;
}

export function createPoller(read: () => void, doc: Pick<Document, 'hidden' | 'addEventListener' | 'removeEventListener'> = document): Poller {
  let timer: ReturnType<typeof setTimeout> | null = null;
  let last: number | null = null;
  let wanted = false;
  let stopped = false;
  const clear = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
  const arm = () => {
    clear();
    if (stopped || !wanted || doc.hidden) return;
    last = nextWait(last);
    timer = setTimeout(() => {
      timer = null;
      read();
    }, last);
  };
  const onVisibility = () => {
    if (stopped) return;
    if (doc.hidden) {
      clear();
      return;
    }
    if (!wanted) return;
    last = null;
    read();
  };
  doc.addEventListener('visibilitychange', onVisibility);
  return {
    settle(needsMore) {
      wanted = needsMore;
      if (!needsMore) {
        last = null;
        clear();
        return;
      }
      arm();
    },
    stop() {
      stopped = true;
      clear();
      doc.removeEventListener('visibilitychange', onVisibility);
    },
  };
}
