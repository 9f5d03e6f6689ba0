// A file name as a person is shown it: without control characters and without the characters that
// hide themselves or turn the text around them (core/hiddenCharacters), so that "Rechnung\u202Efdp.sh"
// reads as the "Rechnungfdp.sh" it is and never as "Rechnunghs.pdf". The desktop side saves files under
// names cleaned the same way.
import { HIDDEN_CHARACTER_CLASS } from './hiddenCharacters';

const HIDDEN = new RegExp(`[\\u0000-\\u001f\\u007f${HIDDEN_CHARACTER_CLASS}]`, 'gu');

export function shownFileName(name: string): string {
  return name.replace(HIDDEN, '');
}
