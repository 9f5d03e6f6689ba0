// The one pattern of the shared stores: a current value, its listeners, and a publish step that
// replaces the value and tells every listener. A new listener is called at once with the current value.
import { errorText } from '../core';
import { logger } from '../core';

export type Listener<T> = (value: T) => void;

export interface Store<T> {
  get(): T;
  subscribe(listener: Listener<T>): () => void;
  publish(value: T): void;
}

// With `isolate` a listener that throws is logged under that tag and does not keep the others from
// hearing of the change.
export function createStore<T>(initial: T, isolate?: string): Store<T> {
  let value = initial;
  const listeners = new Set<Listener<T>>();
  const call = (listener: Listener<T>, v: T) => {
    if (!isolate) {
      listener(v);
      return;
    }
    try {
      listener(v);
    } catch (reason) {
      logger.error(`[${isolate}] Listener failed`, { error: errorText(reason) });
    }
  };
  return {
    get: () => value,
    subscribe(listener) {
      listeners.add(listener);
      call(listener, value);
      return () => {
        listeners.delete(listener);
      };
    },
    publish(next) {
      value = next;
      for (const listener of [...listeners]) call(listener, next);
    },
  };
}
