// The tools running now, by tool-call id. Listeners get a copy of the set.
import { logger, shortId } from '../core';
import { createStore } from './store';

const running = new Set<string>();
const store = createStore<Set<string>>(new Set(), 'TOOL-EXECUTION:STATE');

function publish(): void {
  store.publish(new Set(running));
}

export function toolStarted(id: string): void {
  running.add(id);
  publish();
}

export function toolFinished(id: string): void {
  if (!running.delete(id)) {
    logger.warn('[TOOL-EXECUTION:STATE] Attempted to complete unknown tool', { id: shortId(id) });
    return;
  }
  publish();
}

export function clearTools(): void {
  if (running.size === 0) return;
  running.clear();
  publish();
}

export function activeTools(): Set<string> {
  return new Set(running);
}

export function subscribeToolActivity(listener: (ids: Set<string>) => void): () => void {
  return store.subscribe((ids) => listener(new Set(ids)));
}
