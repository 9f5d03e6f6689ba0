// What each data module of the interface texts holds (the plugin in textTables.ts serves them):
//   virtual:texts/en, virtual:texts/de       the whole table of that language
//   virtual:texts/subset?keys=a.b,c          both languages, holding only the named keys and groups
import type { Locale, TextTree } from '../src/i18n/texts';

export type TextTables = Readonly<Record<Locale, TextTree>>;

export const PREFIX = 'virtual:texts/';
const SUBSET = 'subset?keys=';

// A copy of `tree` that holds only the nodes the dotted keys name, each with everything below it.
function pick(tree: TextTree, keys: readonly string[]): TextTree | string {
  const out: TextTree = {};
  for (const key of keys) {
    const parts = key.split('.');
    let from: string | TextTree | undefined = tree;
    let into = out;
    for (const [i, part] of parts.entries()) {
      if (typeof from !== 'object' || !Object.prototype.hasOwnProperty.call(from, part)) return `no text or group "${key}"`;
      from = from[part];
      if (i === parts.length - 1) into[part] = from;
      else into = (into[part] ??= {}) as TextTree;
    }
  }
  return out;
}

// What a virtual module named `spec` (the part after "virtual:texts/") holds, or why it cannot exist.
export function textModuleData(spec: string, tables: TextTables): { data: unknown } | { error: string } {
  if (spec === 'en' || spec === 'de') return { data: tables[spec] };
  if (spec.startsWith(SUBSET)) {
    const keys = spec
      .slice(SUBSET.length)
      .split(',')
      .filter((k) => k !== '');
    if (keys.length === 0) return { error: 'a subset names no keys' };
    const en = pick(tables.en, keys);
    const de = pick(tables.de, keys);
    if (typeof en === 'string') return { error: en };
    if (typeof de === 'string') return { error: de };
    return { data: { en, de } };
  }
  return { error: `unknown text module "${PREFIX}${spec}"` };
}
