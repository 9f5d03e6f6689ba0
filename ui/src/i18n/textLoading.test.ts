import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import enTable from 'virtual:texts/en';
import deTable from 'virtual:texts/de';
import indicatorTables from 'virtual:texts/subset?keys=dictation.card,dictation.cardClose';
import { textModuleData } from '../../plugins/textModules';
import { de, en } from './tables';
import type { Locale, TextTree } from './texts';

type Texts = typeof import('./texts');

// A fresh texts module without tables (the suite's setup gave its tables to the first instance only).
async function freshTexts(): Promise<Texts> {
  vi.resetModules();
  return import('./texts');
}

// A loader whose fetches the test settles by hand.
function manualLoader() {
  const waiting = new Map<Locale, { resolve: (t: TextTree) => void; reject: (e: unknown) => void }>();
  const load = vi.fn(
    (locale: Locale) =>
      new Promise<TextTree>((resolve, reject) => {
        waiting.set(locale, { resolve, reject });
      }),
  );
  const arrive = (locale: Locale) => waiting.get(locale)!.resolve(locale === 'en' ? en : de);
  const fail = (locale: Locale) => waiting.get(locale)!.reject(new Error('chunk gone'));
  return { load, arrive, fail };
}

beforeEach(() => localStorage.clear());
afterEach(() => localStorage.clear());

describe('the data modules of the texts', () => {
  it('hold each whole table as the two-language sources assemble it', () => {
    expect(enTable).toEqual(en);
    expect(deTable).toEqual(de);
  });

  it("hold only the indicator's keys in its subset, in both languages", () => {
    expect(Object.keys(indicatorTables)).toEqual(['en', 'de']);
    for (const [locale, table] of [
      ['en', en],
      ['de', de],
    ] as const) {
      const dictation = (table as { dictation: TextTree }).dictation;
      expect(indicatorTables[locale]).toEqual({ dictation: { card: dictation.card, cardClose: dictation.cardClose } });
    }
  });

  it.each([
    ['fr', 'unknown text module "virtual:texts/fr"'],
    ['subset?keys=', 'a subset names no keys'],
    ['subset?keys=dictation.card,dictation.nothing', 'no text or group "dictation.nothing"'],
    ['subset?keys=update.available.more', 'no text or group "update.available.more"'],
  ])('refuse to build %s', (spec, error) => {
    expect(textModuleData(spec, { en, de })).toEqual({ error });
  });
});

describe('fetching a table', () => {
  it('switches only once the new table is in, so no key is ever shown', async () => {
    const texts = await freshTexts();
    const loader = manualLoader();
    texts.provideTables({ de });
    texts.setTableLoader(loader.load);
    const heard = vi.fn();
    texts.onLocaleChange(heard);

    const switched = texts.setLocale('en');
    expect(loader.load).toHaveBeenCalledWith('en');
    expect([texts.getLocale(), texts.t('update.later'), localStorage.getItem('corvella_locale')]).toEqual(['de', 'Später', null]);
    expect(heard).not.toHaveBeenCalled();

    loader.arrive('en');
    await switched;
    expect([texts.getLocale(), texts.t('update.later'), localStorage.getItem('corvella_locale')]).toEqual(['en', 'Later', 'en']);
    expect(heard.mock.calls).toEqual([['en']]);

    // Both tables are in now: switching back is immediate and fetches nothing.
    void texts.setLocale('de');
    expect(texts.t('update.later')).toBe('Später');
    expect(loader.load).toHaveBeenCalledTimes(1);
  });

  it('keeps the latest choice when an older fetch arrives after it', async () => {
    const texts = await freshTexts();
    const loader = manualLoader();
    texts.provideTables({ de });
    texts.setTableLoader(loader.load);
    const heard = vi.fn();
    texts.onLocaleChange(heard);

    const first = texts.setLocale('en');
    const second = texts.setLocale('en'); // one fetch for both
    void texts.setLocale('de'); // back before the table arrived
    loader.arrive('en');
    await Promise.all([first, second]);
    expect(loader.load).toHaveBeenCalledTimes(1);
    expect(texts.getLocale()).toBe('de');
    expect(heard).not.toHaveBeenCalled();
    expect(texts.hasTable('en')).toBe(true);
  });

  it('stays on the current language when the fetch fails, and tries again on the next switch', async () => {
    const texts = await freshTexts();
    const loader = manualLoader();
    texts.provideTables({ de });
    texts.setTableLoader(loader.load);

    const failed = texts.setLocale('en');
    loader.fail('en');
    await failed;
    expect([texts.getLocale(), texts.t('update.later')]).toEqual(['de', 'Später']);

    const retried = texts.setLocale('en');
    expect(loader.load).toHaveBeenCalledTimes(2);
    loader.arrive('en');
    await retried;
    expect(texts.getLocale()).toBe('en');
  });

  it('without a table or a way to fetch one keeps the language', async () => {
    const texts = await freshTexts();
    texts.provideTables({ de });
    await texts.setLocale('en');
    expect([texts.getLocale(), await texts.loadTable('en')]).toEqual(['de', false]);
  });
});

describe("a page's texts", () => {
  it.each([
    ['en', 'Later'],
    ['de', 'Später'],
    ['fr', 'Später'],
  ] as const)('with %s stored fetch only that table before the page renders', async (stored, later) => {
    localStorage.setItem('corvella_locale', stored);
    const texts = await freshTexts();
    const { startPageTexts } = await import('./pageTexts');
    await startPageTexts();
    const shown = stored === 'en' ? 'en' : 'de';
    expect(texts.t('update.later')).toBe(later);
    expect([texts.hasTable(shown), texts.hasTable(shown === 'en' ? 'de' : 'en')]).toEqual([true, false]);
    expect(document.documentElement.lang).toBe(shown);
  });

  it("keeps the page's language attribute on the interface language", async () => {
    const texts = await freshTexts();
    const { startPageTexts } = await import('./pageTexts');
    await startPageTexts();
    texts.provideTables({ en });
    await texts.setLocale('en');
    expect(document.documentElement.lang).toBe('en');
    await texts.setLocale('de');
    expect(document.documentElement.lang).toBe('de');
  });
});
