// Which of the start's reads of the hosted service could not be done, and the retry of them: while a
// read is missing the shell says so and the reads run again on their own after growing pauses, or at
// once when the person asks; when every read has come back the notice goes.
import { useEffect, useState } from 'react';
import { createStore } from './store';

export type Read = 'chats' | 'organizations';

export interface Reachability {
  // The reads that failed last time, in the order they failed.
  failed: Read[];
  // When the next retry runs on its own (ms since the epoch), null when none is due.
  nextRetryAt: number | null;
  retrying: boolean;
}

// Pauses before the retries on their own: each twice the last, at most a minute.
export const RETRY_PAUSES_MS = [2_000, 4_000, 8_000, 16_000, 32_000, 60_000] as const;

export function retryPause(attempt: number): number {
  return RETRY_PAUSES_MS[Math.min(attempt, RETRY_PAUSES_MS.length - 1)];
}

const store = createStore<Reachability>({ failed: [], nextRetryAt: null, retrying: false }, 'REACHABILITY');
let retryReads: (() => Promise<void>) | null = null;
let timer: ReturnType<typeof setTimeout> | null = null;
let attempt = 0;

function publish(partial: Partial<Reachability>): void {
  store.publish({ ...store.get(), ...partial });
}

function schedule(): void {
  if (timer) clearTimeout(timer);
  timer = null;
  if (store.get().failed.length === 0 || !retryReads) {
    publish({ nextRetryAt: null });
    return;
  }
  const pause = retryPause(attempt);
  attempt += 1;
  publish({ nextRetryAt: Date.now() + pause });
  timer = setTimeout(() => void retryNow(), pause);
}

export function getReachability(): Reachability {
  return store.get();
}

export function subscribeReachability(listener: (value: Reachability) => void): () => void {
  return store.subscribe(listener);
}

export function useReachability(): Reachability {
  const [value, setValue] = useState(getReachability);
  useEffect(() => subscribeReachability(setValue), []);
  return value;
}

// The controller's step that runs the missing reads again.
export function setRetryReads(run: (() => Promise<void>) | null): void {
  retryReads = run;
}

export function readFailed(read: Read): void {
  const { failed } = store.get();
  if (!failed.includes(read)) publish({ failed: [...failed, read] });
  if (!timer && !store.get().retrying) schedule();
}

export function readSucceeded(read: Read): void {
  const { failed } = store.get();
  if (!failed.includes(read)) return;
  const rest = failed.filter((r) => r !== read);
  publish({ failed: rest });
  if (rest.length === 0) {
    attempt = 0;
    if (timer) clearTimeout(timer);
    timer = null;
    publish({ nextRetryAt: null });
  }
}

// Runs the missing reads now; the pauses go on growing while they keep failing.
export async function retryNow(): Promise<void> {
  if (timer) clearTimeout(timer);
  timer = null;
  if (!retryReads || store.get().retrying) return;
  publish({ retrying: true, nextRetryAt: null });
  try {
    await retryReads();
  } finally {
    publish({ retrying: false });
    if (store.get().failed.length > 0) schedule();
  }
}

// Sign-out and the tests start again from nothing missing.
export function resetReachability(): void {
  if (timer) clearTimeout(timer);
  timer = null;
  attempt = 0;
  publish({ failed: [], nextRetryAt: null, retrying: false });
}
