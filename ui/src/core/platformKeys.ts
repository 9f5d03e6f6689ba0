// How shortcuts are written for the person: the command key's signs on a Mac, Ctrl and Shift elsewhere.

export function isMac(): boolean {
  return typeof navigator !== 'undefined' && /Mac/i.test(navigator.platform || navigator.userAgent);
}

// The modifier key as a keycap: "⌘" on a Mac, "Ctrl" elsewhere.
export function primaryKeyCap(mac = isMac()): string {
  return mac ? '⌘' : 'Ctrl';
}

// The values the shortcut texts take: {mod} before a key ("⌘B", "Ctrl+B") and {redo}.
export function shortcutValues(mac = isMac()): { mod: string; redo: string } {
  return mac ? { mod: '⌘', redo: '⇧⌘Z' } : { mod: 'Ctrl+', redo: 'Ctrl+Shift+Z' };
}
