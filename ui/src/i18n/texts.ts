// The texts module: every text the interface shows, looked up by dotted key in the table of the
// current interface language. The choice lives in the web views' shared local storage, so the
// indicator window follows what the main window chose (it re-reads the choice before each event).
//
// The module holds no table of its own: a page hands it the tables it has (`provideTables`) or a way
// to fetch one (`setTableLoader`), so that it fetches only the language it shows. A switch to a
// language whose table is not here yet fetches it first and switches once it is in, so no screen
// ever shows keys in place of texts.
import { logger } from '../core';

export interface TextTree {
  [name: string]: string | TextTree;
}

export type Locale = 'en' | 'de';
export type LocaleListener = (locale: Locale) => void;
export type TextValues = Record<string, string | number | boolean | null | undefined>;
export type TableLoader = (locale: Locale) => Promise<TextTree>;

export const locales: readonly Locale[] = ['en', 'de'];
export const DEFAULT_LOCALE: Locale = 'de';
export const LOCALE_STORAGE_KEY = 'corvella_locale';

const tables: Partial<Record<Locale, TextTree>> = {};
const loading = new Map<Locale, Promise<boolean>>();
let loader: TableLoader | undefined;
let current: Locale = DEFAULT_LOCALE;
// The language of the latest switch asked for; a table that arrives after a newer switch is kept
// but not shown.
let wanted: Locale = DEFAULT_LOCALE;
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

// Tables the page already holds (the indicator's few texts, the test suite's whole tables).
export function provideTables(given: Partial<Record<Locale, TextTree>>): void {
  for (const locale of locales) {
    const table = given[locale];
    if (table) tables[locale] = table;
  }
}

export function setTableLoader(load: TableLoader): void {
  loader = load;
}

export function hasTable(locale: Locale): boolean {
  return tables[locale] !== undefined;
}

// Fetches the table of `locale` unless it is here; true once it is. Two calls share one fetch; a
// failed fetch is tried again on the next call.
export function loadTable(locale: Locale): Promise<boolean> {
  if (tables[locale]) return Promise.resolve(true);
  const pending = loading.get(locale);
  if (pending) return pending;
  if (!loader) {
    logger.warn('[I18N] no table and no way to fetch one', { locale });
    return Promise.resolve(false);
  }
  const fetched = loader(locale).then(
    (table) => {
      tables[locale] = table;
      return true;
    },
    (reason: unknown) => {
      logger.error('[I18N] texts not loaded', { locale, error: String(reason) });
      return false;
    },
  );
  const settled = fetched.finally(() => loading.delete(locale));
  loading.set(locale, settled);
  return settled;
}

export function initI18n(): void {
  const stored = readStored();
  if (isLocale(stored)) {
    current = stored;
    wanted = stored;
  }
}

export function getLocale(): Locale {
  return current;
}

function switchTo(locale: Locale): void {
  current = locale;
  try {
    window.localStorage.setItem(LOCALE_STORAGE_KEY, locale);
  } catch {
    // A refused write keeps the choice for this page only.
  }
  for (const listener of [...listeners]) listener(locale);
}

// Switches at once when the table is here, else once it has been fetched (and no other switch was
// asked for meanwhile). An unknown code, or the current language, changes nothing. The promise
// settles when the switch is done or given up; a table that cannot be fetched keeps the language.
export function setLocale(locale: string): Promise<void> {
  if (!isLocale(locale)) return Promise.resolve();
  wanted = locale;
  if (locale === current) return Promise.resolve();
  if (tables[locale]) {
    switchTo(locale);
    return Promise.resolve();
  }
  return loadTable(locale).then((loaded) => {
    if (loaded && wanted === locale && current !== locale) switchTo(locale);
  });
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

// A text about a count, one text per plural form: the language's rule for `count` picks `{key}_one` for
// the form "one" when the table has it, else `key` (the form "other"). The count goes in as `{count}`
// (or the placeholder `name`) in the language's number format.
export function tCount(key: string, count: number, values: TextValues = {}, name = 'count'): string {
  const form = new Intl.PluralRules(current).select(count);
  const formKey = `${key}_${form}`;
  const chosen = form !== 'other' && typeof walk(formKey) === 'string' ? formKey : key;
  return t(chosen, { ...values, [name]: new Intl.NumberFormat(current).format(count) });
}

// The text under `key`, or `fallback` when the key has none (a name the native side gives, shown in the
// interface language when a text for it exists).
export function tOr(key: string, fallback: string, values?: TextValues): string {
  const text = t(key, values);
  return text === key ? fallback : text;
}

// The texts directly under a group (nested groups left out); empty when the prefix names no group.
export function tRecord(prefix: string): Record<string, string> {
  const node = walk(prefix);
  const record: Record<string, string> = {};
  if (typeof node !== 'object' || node === null) return record;
  for (const [name, value] of Object.entries(node)) if (typeof value === 'string') record[name] = value;
  return record;
}
