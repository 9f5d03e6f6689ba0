// The hub's small stored choices: the grid or list view, the knowledge focus and the sidebar's list
// override. Each is a value in local storage with the listeners of the views that show it, so every
// view follows another's change; without usable storage the value lives in memory for the session.
import { useSyncExternalStore } from 'react';

function storage(): Storage | null {
  try {
    return typeof window === 'undefined' ? null : window.localStorage;
  } catch {
    return null;
  }
}

export class StoredChoice<T extends string> {
  private memory: T | null = null;
  private readonly listeners = new Set<() => void>();

  constructor(
    readonly key: string,
    private readonly read: (stored: string | null) => T,
  ) {}

  get = (): T => {
    try {
      const s = storage();
      if (s) return this.read(s.getItem(this.key));
    } catch {
      // Falls back to the session's value.
    }
    return this.read(this.memory);
  };

  set = (value: T | null): void => {
    this.memory = value;
    try {
      const s = storage();
      if (value === null) s?.removeItem(this.key);
      else s?.setItem(this.key, value);
    } catch {
      // Kept in memory for the session.
    }
    for (const l of [...this.listeners]) l();
  };

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    // Another window of the program writing the same key.
    const onStorage = (e: StorageEvent) => e.key === this.key && listener();
    window.addEventListener('storage', onStorage);
    return () => {
      this.listeners.delete(listener);
      window.removeEventListener('storage', onStorage);
    };
  };
}

export type ViewMode = 'grid' | 'list';
export type Focus = 'all' | 'chats' | 'notes' | 'documents';
const FOCI: readonly Focus[] = ['all', 'chats', 'notes', 'documents'];
const asFocus = (v: string | null): Focus => ((FOCI as readonly (string | null)[]).includes(v) ? (v as Focus) : 'all');

export const viewMode = new StoredChoice<ViewMode>('corvella.knowledge.view', (v) => (v === 'list' ? 'list' : 'grid'));
export const sidebarFocus = new StoredChoice<Focus>('corvella.sidebarFocus', asFocus);
export const listOverride = new StoredChoice<Focus | 'none'>('corvella.sidebarListOverride', (v) =>
  v === null ? 'none' : (FOCI as readonly string[]).includes(v) ? (v as Focus) : 'none',
);
export const focusChoicesOpen = new StoredChoice<'true' | 'false'>('corvella.sidebarFocusChoicesOpen', (v) => (v === 'false' ? 'false' : 'true'));

export function useChoice<T extends string>(choice: StoredChoice<T>): T {
  return useSyncExternalStore(choice.subscribe, choice.get, choice.get);
}

// What the sidebar feed shows: the override when one is set, else the focus.
export function feedFocus(): Focus {
  const o = listOverride.get();
  return o === 'none' ? sidebarFocus.get() : o;
}

// Choosing a focus stores it and clears the override; the caller opens the hub's address for it.
export function chooseFocus(focus: Focus): string {
  sidebarFocus.set(focus);
  listOverride.set(null);
  return focus === 'all' ? '/knowledge' : `/knowledge?type=${focus}`;
}

// The list override row: a value equal to the focus clears the override.
export function chooseListFocus(value: Focus): void {
  listOverride.set(value === sidebarFocus.get() ? null : value);
}
