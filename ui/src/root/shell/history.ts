// The window's own back and forward history: the location keys visited and the current index.
export type NavigationKind = 'PUSH' | 'REPLACE' | 'POP';

export interface History {
  keys: string[];
  index: number;
}

export const emptyHistory = (key: string): History => ({ keys: [key], index: 0 });

export function recordLocation(history: History, key: string, kind: NavigationKind): History {
  if (history.keys[history.index] === key) return history;
  if (kind === 'PUSH') {
    const keys = [...history.keys.slice(0, history.index + 1), key];
    return { keys, index: keys.length - 1 };
  }
  if (kind === 'REPLACE') {
    const keys = [...history.keys];
    keys[history.index] = key;
    return { keys, index: history.index };
  }
  const at = history.keys.indexOf(key);
  return at >= 0 ? { keys: history.keys, index: at } : emptyHistory(key);
}

export const canGoBack = (h: History) => h.index > 0;
export const canGoForward = (h: History) => h.index < h.keys.length - 1;

// Cmd+[ / Cmd+] on macOS, Ctrl+[ / Ctrl+] elsewhere: the one modifier alone.
export function historyShortcut(
  e: Pick<KeyboardEvent, 'key' | 'metaKey' | 'ctrlKey' | 'shiftKey' | 'altKey' | 'defaultPrevented'>,
  mac: boolean,
): 'back' | 'forward' | null {
  if (e.defaultPrevented || e.shiftKey || e.altKey) return null;
  const primary = mac ? e.metaKey && !e.ctrlKey : e.ctrlKey && !e.metaKey;
  if (!primary) return null;
  if (e.key === '[') return 'back';
  if (e.key === ']') return 'forward';
  return null;
}

export { isMac } from '../../core';
