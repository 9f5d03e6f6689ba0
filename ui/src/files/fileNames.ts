// A file name as a person is shown it: without control characters and without the characters that
// hide themselves or turn the text around them (text-direction controls, zero-width characters, tag
// characters), so that "Rechnung\u202Efdp.sh" reads as the "Rechnungfdp.sh" it is and never as
// "Rechnunghs.pdf". The desktop side saves files under names cleaned the same way.
const HIDDEN = /[\u0000-\u001f\u007f-\u009f\u200b-\u200f\u202a-\u202e\u2060\u2066-\u2069\ufeff\u{e0000}-\u{e007f}]/gu;

export function shownFileName(name: string): string {
  return name.replace(HIDDEN, '');
}
