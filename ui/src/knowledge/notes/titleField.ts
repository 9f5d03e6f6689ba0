// The title field's rules: it holds one line, and the keyboard walks from it into the body.

// Line breaks typed or pasted into the title become blanks.
export const oneLine = (text: string) => text.replace(/\r\n|\r|\n/g, ' ');

export interface TitleKey {
  key: string;
  shiftKey: boolean;
  altKey: boolean;
  ctrlKey: boolean;
  metaKey: boolean;
  // A text composition (an input method) is under way: its keys are its own.
  isComposing: boolean;
}

export interface TitleCaret {
  atEnd: boolean;
  singleLine: boolean;
}

// Whether the key moves the focus from the title to the start of the body.
export function titleKeyMovesToBody(e: TitleKey, caret: TitleCaret): boolean {
  if (e.isComposing) return false;
  if (e.key === 'Enter') return true;
  if (e.key !== 'ArrowDown') return false;
  if (e.shiftKey || e.altKey || e.ctrlKey || e.metaKey) return false;
  return caret.atEnd || caret.singleLine;
}
