// The texts module: every text the interface shows, looked up by dotted key in the table of the
// current interface language. The choice lives in the web views' shared local storage, so the
// indicator window follows what the main window chose (it re-reads the choice before each event).
import { de, en } from './tables';

export interface TextTree {
  [name: string]: string | TextTree;
}

export type Locale = 'en' | 'de';
export type LocaleListener = (locale: Locale) => void;
export type TextValues = Record<string, string | number | boolean | null | undefined>;

export const locales: readonly Locale[] = ['en', 'de'];
export const DEFAULT_LOCALE: Locale = 'de';
export const LOCALE_STORAGE_KEY = 'corvella_locale';

export const tables: Readonly<Record<Locale, TextTree>> = { en, de };

let current: Locale = DEFAULT_LOCALE;
const listeners = new Set<LocaleListener>();

function isLocale(value: unknown): value is Locale {
  return value === 'en' || value === 'de';
}

function readStored(): string | null {
  try {
    return window.localStorage.getItem(LOCALE_STORAGE_KEY);
  } catch {
    return null; // storage refused (private mode): stay on the current language
  }
}

export function initI18n(): void {
  const stored = readStored();
  if (isLocale(stored)) current = stored;
}

export function getLocale(): Locale {
  return current;
}

export function setLocale(locale: string): void {
  if (!isLocale(locale) || locale === current) return;
  current = locale;
  try {
    window.localStorage.setItem(LOCALE_STORAGE_KEY, locale);
  } catch {
    // A refused write keeps the choice for this page only.
  }
  for (const listener of [...listeners]) listener(locale);
}

export function onLocaleChange(listener: LocaleListener): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

// Walks the dotted path; undefined when a step leaves the tree.
function walk(key: string): string | TextTree | undefined {
  let node: string | TextTree | undefined = tables[current];
  for (const part of key.split('.')) {
    if (typeof node !== 'object' || node === null) return undefined;
    node = Object.prototype.hasOwnProperty.call(node, part) ? node[part] : undefined;
  }
  return node;
}

const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;

// A key without a text (unknown, a group, empty) shows as itself; there is no fallback to the other
// language. Placeholders without a value stay visible.
export function t(key: string, values?: TextValues): string {
  const text = walk(key);
  if (typeof text !== 'string') return key;
  if (!values) return text;
  return text.replace(PLACEHOLDER, (whole, name: string) => {
    const value = Object.prototype.hasOwnProperty.call(values, name) ? values[name] : undefined;
    return value === null || value === undefined ? whole : String(value);
  });
}

// The texts directly under a group (nested groups left out); empty when the prefix names no group.
export function tRecord(prefix: string): Record<string, string> {
  const node = walk(prefix);
  const record: Record<string, string> = {};
  if (typeof node !== 'object' || node === null) return record;
  for (const [name, value] of Object.entries(node)) if (typeof value === 'string') record[name] = value;
  return record;
}
