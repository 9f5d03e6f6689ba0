// A name as a person is shown it (of a file, note, document, chat, organisation, member or saved
// connection): without control characters and without the characters that hide themselves or turn
// the text around them (core/hiddenCharacters), so that "Rechnung\u202Efdp.exe" reads as the
// "Rechnungfdp.exe" it is and never as "Rechnungexe.pdf". Every view passes a name through it where
// the name is shown; the desktop side saves files under names cleaned the same way.
import { HIDDEN_CHARACTER_CLASS } from './hiddenCharacters';

const HIDDEN = new RegExp(`[\\u0000-\\u001f\\u007f${HIDDEN_CHARACTER_CLASS}]`, 'gu');

export function shownName(name: string): string {
  return name.replace(HIDDEN, '');
}

// The same helper under the name the file views know it by.
export const shownFileName = shownName;
