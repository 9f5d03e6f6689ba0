// Characters that change how the text around them reads without showing themselves: text-direction
// controls (U+202A–U+202E, U+2066–U+2069), zero-width characters (U+200B–U+200F, U+2060, U+FEFF), tag
// characters (U+E0000–U+E007F) and C1 controls (U+0080–U+009F). The desktop side refuses scripts and
// values holding them and drops them from saved file names.
export const HIDDEN_CHARACTER_CLASS = '\\u0080-\\u009f\\u200b-\\u200f\\u202a-\\u202e\\u2060\\u2066-\\u2069\\ufeff\\u{e0000}-\\u{e007f}';

// The text cut into plain pieces and hidden characters, in order.
export function hiddenCharacterParts(text: string): { text: string; hidden: boolean }[] {
  const parts: { text: string; hidden: boolean }[] = [];
  for (const piece of text.split(new RegExp(`([${HIDDEN_CHARACTER_CLASS}])`, 'u'))) {
    if (piece === '') continue;
    parts.push({ text: piece, hidden: new RegExp(`^[${HIDDEN_CHARACTER_CLASS}]$`, 'u').test(piece) });
  }
  return parts;
}

// A code point as people write it: U+202E.
export const codePointName = (character: string) => `U+${character.codePointAt(0)!.toString(16).toUpperCase().padStart(4, '0')}`;
