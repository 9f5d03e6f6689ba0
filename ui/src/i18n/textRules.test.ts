// The rules every text of our own keeps, in both tables: a count is worded by the language's plural
// forms (never "Datei(en)"), each table speaks its own language, German numbers carry a decimal comma,
// and German addresses the person in one form, "du". The texts fixed word for word elsewhere are kept
// as they stand and skipped (testing/wordForWordTexts.ts).
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { WORD_FOR_WORD } from '../testing/wordForWordTexts';
import { formatBytes, formatMegabytes, formatNumber } from './numbers';
import * as assembled from './tables';
import { setLocale, tCount, type Locale, type TextTree } from './texts';

function leaves(tree: TextTree, prefix = ''): [string, string][] {
  return Object.entries(tree).flatMap(([name, value]) => {
    const key = prefix ? `${prefix}.${name}` : name;
    return typeof value === 'string' ? [[key, value] as [string, string]] : leaves(value, key);
  });
}

const ours = (tree: TextTree) => leaves(tree).filter(([, text]) => !WORD_FOR_WORD.has(text));

// "Datei(en)", "Feld(er)", "file(s)": a noun with its plural ending in brackets.
const BRACKET_PLURAL = /\p{L}\((?:e|en|n|s|er|ern|r|es|nen)\)/u;
// The formal address: "Sie", "Ihnen", "Ihr…" inside a sentence, "Ihnen"/"Ihr…" opening one, and "Sie"
// opening a sentence with a verb of the formal address ("Sie haben …", not "Sie bleiben" of things).
const FORMAL = new RegExp(
  [
    String.raw`(?<!(?:^|[.!?:—–]\s*|„|«))\b(?:Sie|Ihnen|Ihre[mnrs]?|Ihr)\b`,
    String.raw`(?:^|[.!?:—–]\s+)(?:Ihnen|Ihre[mnrs]?|Ihr)\b`,
    String.raw`(?:^|[.!?:—–]\s+)Sie (?:haben|sind|wurden|können|müssen|möchten|werden|sollten)\b`,
  ].join('|'),
  'u',
);
const INFORMAL = /\b(?:du|dich|dir|dein|deine[mnrs]?)\b/iu;
// Words only German has, and words only English has (the practice system's own German names, such as
// "Kürzel", are names in either language).
const GERMAN = /[äöüßÄÖÜ]|\b(?:und|der|die|das|nicht|ist|wird|werden|wurde|bitte|mit|für|oder|eine?|keine?|noch|auch|erneut|Datei(?:en)?)\b/u;
const PRACTICE_NAMES = /\b(?:Kürzel|Kundennummer|Kunde|Customformulare?|Kommandos?|Terminarten|Ressourcen|ToDo-Verknüpfungen)\b/gu;
const ENGLISH = /\b(?:[Tt]he|and|is|are|[Pp]lease|with|[Tt]his|that|[Yy]our|[Yy]ou|of|to|for|cannot|could|were|been|has|have|from|not)\b/u;
// A number with a decimal point ("1.2 MB"); a version ("v1.2.3") is no number, and a group of three
// digits after the point is German's thousands separator ("150.000 Zeichen").
const DECIMAL_POINT = /(?<![v\d.])\d+\.(?!\d{3}(?!\d))\d+(?!\.\d)/u;

describe('the texts of our own', () => {
  const en = ours(assembled.en);
  const de = ours(assembled.de);

  it('word a count by plural forms, never with a bracketed plural ending', () => {
    for (const [key, text] of [...en, ...de]) expect(text, key).not.toMatch(BRACKET_PLURAL);
  });

  it('address the person in German as "du" only', () => {
    for (const [key, text] of de) expect(text, key).not.toMatch(FORMAL);
  });

  it('speak English in the English table and German in the German one', () => {
    for (const [key, text] of en) {
      expect(text.replace(PRACTICE_NAMES, ''), key).not.toMatch(GERMAN);
      expect(text, key).not.toMatch(INFORMAL);
    }
    for (const [key, text] of de) expect(text, key).not.toMatch(ENGLISH);
  });

  it('write German numbers with a decimal comma', () => {
    for (const [key, text] of de) expect(text, key).not.toMatch(DECIMAL_POINT);
  });

  it('keep the texts fixed word for word in the tables, so the list skips nothing that is gone', () => {
    const all = new Set([...leaves(assembled.en), ...leaves(assembled.de)].map(([, text]) => text));
    for (const text of WORD_FOR_WORD) expect(all.has(text), text).toBe(true);
  });
});

describe('the checks', () => {
  it.each([
    ['1 Datei(en) senden', BRACKET_PLURAL, true],
    ['12 Feld(er), 2 Kommando(s)', BRACKET_PLURAL, true],
    ['2 Formulare importieren', BRACKET_PLURAL, false],
    ['Bitte prüfen Sie die Verbindung.', FORMAL, true],
    ['Von Ihnen gestoppt.', FORMAL, true],
    ['Sie haben den Import abgelehnt.', FORMAL, true],
    ['Die Änderungen bleiben hier. Sie bleiben auf diesem Computer.', FORMAL, false],
    ['Bitte prüfe die Verbindung.', FORMAL, false],
    ['Bitte erneut versuchen', GERMAN, true],
    ['Please try again', ENGLISH, true],
    ['1.2 MB', DECIMAL_POINT, true],
    ['1,2 MB', DECIMAL_POINT, false],
    ['Version v1.2.3', DECIMAL_POINT, false],
    ['150.000 Zeichen', DECIMAL_POINT, false],
    ['1.2345 MB', DECIMAL_POINT, true],
  ] as const)('%s: %s finds it %s', (text, rule, found) => {
    expect(rule.test(text)).toBe(found);
  });
});

describe('numbers and counts', () => {
  afterAll(() => setLocale('de'));

  it.each([
    ['de', 1_258_291, '1,2 MB', '1,2 MB', '1.234'],
    ['en', 1_258_291, '1.2 MB', '1.2 MB', '1,234'],
  ] as const)('%s writes %i bytes as %s', (locale, bytes, megabytes, size, thousands) => {
    expect(formatMegabytes(bytes, 1, locale)).toBe(megabytes);
    expect(formatBytes(bytes, locale)).toBe(size);
    expect(formatNumber(1234, 0, locale)).toBe(thousands);
    if (locale === 'de') expect(formatBytes(1536, locale)).not.toMatch(DECIMAL_POINT);
  });

  it.each([
    ['de', 'localActions.upload.confirm', 1, '1 Datei senden'],
    ['de', 'localActions.upload.confirm', 12, '12 Dateien senden'],
    ['de', 'localActions.import.card.confirm', 2, '2 Formulare importieren'],
    ['de', 'localActions.drop.question', 1, 'Diese 1 Datei als Customformular in vireon importieren?'],
    ['de', 'vireon.connections.forgotten', 1234, '1.234 Verbindungen entfernt.'],
    ['en', 'vireon.connections.forgotten', 1, '1 connection removed.'],
    ['en', 'vireon.connections.forgotten', 0, '0 connections removed.'],
    ['en', 'localActions.import.card.written', 3, '3 forms written to vireon.'],
    ['en', 'localActions.drop.question', 1, 'Import these 1 file(s) into vireon as Customformulare?'],
  ] as const)('%s %s with %i: %s', (locale: Locale, key, count, expected) => {
    setLocale(locale);
    expect(tCount(key, count)).toBe(expected);
  });

  // Every text with a plural form of "one" has its "other" beside it, in both tables.
  it('give each "one" form its "other" form', () => {
    for (const tree of [assembled.en, assembled.de]) {
      const keys = new Set(leaves(tree).map(([key]) => key));
      for (const key of keys) if (key.endsWith('_one')) expect(keys.has(key.slice(0, -4)), key).toBe(true);
    }
  });
});

// Sizes and numbers on screen come from the formats of the interface language: no product file builds a
// number's text with toFixed, which writes a decimal point in every language.
describe('the product code', () => {
  const SRC = join(__dirname, '..');
  const files = (folder: string): string[] =>
    readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
      const path = join(folder, entry.name);
      if (entry.isDirectory()) return entry.name === 'testing' ? [] : files(path);
      return /\.tsx?$/.test(entry.name) && !/\.(test|d)\.tsx?$/.test(entry.name) ? [path] : [];
    });

  it('writes no number with toFixed', () => {
    for (const file of files(SRC)) expect(readFileSync(file, 'utf8'), file).not.toMatch(/\.toFixed\(/);
  });
});
