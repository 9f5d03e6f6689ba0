// The text a browser test expects for a key: read from both language tables, so that a key missing
// from either fails the test instead of being answered with the key itself (as the page's own lookup
// does); the text of the page's language, with its placeholders filled.
import * as tables from '../src/i18n/tables';
import { t, type TextTree, type TextValues } from '../src/i18n/texts';

export function tableText(key: string, values?: TextValues): string {
  for (const locale of ['en', 'de'] as const) {
    let node: TextTree | string | undefined = (tables as unknown as Record<string, TextTree>)[locale];
    for (const part of key.split('.')) node = typeof node === 'object' ? node[part] : undefined;
    if (typeof node !== 'string') throw new Error(`the ${locale} table has no text "${key}"`);
  }
  return t(key, values);
}
