// The documents of the hub's current list in their shown order, so the document in the side panel
// can step to its neighbours.
import { useSyncExternalStore } from 'react';

export class ListOrder {
  private ids: readonly string[] = [];
  private readonly listeners = new Set<() => void>();

  set(ids: readonly string[]): void {
    if (ids.length === this.ids.length && ids.every((id, i) => id === this.ids[i])) return;
    this.ids = ids;
    for (const l of [...this.listeners]) l();
  }

  get = (): readonly string[] => this.ids;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };
}

export const hubDocumentOrder = new ListOrder();

export function neighboursOf(ids: readonly string[], id: string): { previousId: string | null; nextId: string | null } {
  const at = ids.indexOf(id);
  if (at < 0) return { previousId: null, nextId: null };
  return { previousId: ids[at - 1] ?? null, nextId: ids[at + 1] ?? null };
}

export function useHubNeighbours(id: string, active: boolean) {
  const ids = useSyncExternalStore(hubDocumentOrder.subscribe, hubDocumentOrder.get);
  return active ? neighboursOf(ids, id) : { previousId: null, nextId: null };
}
