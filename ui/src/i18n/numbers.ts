// Numbers, sizes and counts in the interface language's own forms: "1,2 MB" and "1.234" in German,
// "1.2 MB" and "1,234" in English.
import { getLocale, type Locale } from './texts';

const formats = new Map<string, Intl.NumberFormat>();

function numberFormat(locale: Locale, digits: number): Intl.NumberFormat {
  const key = `${locale}:${digits}`;
  let format = formats.get(key);
  if (!format) {
    format = new Intl.NumberFormat(locale, { minimumFractionDigits: digits, maximumFractionDigits: digits });
    formats.set(key, format);
  }
  return format;
}

// A number with exactly `digits` decimals (none unless asked).
export function formatNumber(value: number, digits = 0, locale: Locale = getLocale()): string {
  return numberFormat(locale, digits).format(value);
}

const MIB = 1024 * 1024;

// Megabytes with `digits` decimals: "1,2 MB".
export function formatMegabytes(bytes: number, digits = 1, locale: Locale = getLocale()): string {
  return `${formatNumber(bytes / MIB, digits, locale)} MB`;
}

// The unit that fits: bytes, then KB, MB, GB with one decimal below ten and whole numbers above.
export function formatBytes(bytes: number, locale: Locale = getLocale()): string {
  if (bytes < 1024) return `${formatNumber(Math.round(bytes), 0, locale)} B`;
  const units = ['KB', 'MB', 'GB'];
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return value < 10 ? `${formatNumber(value, 1, locale)} ${units[unit]}` : `${formatNumber(Math.round(value), 0, locale)} ${units[unit]}`;
}

// The language's plural form of a count ("one" or "other" in English and German).
export function pluralForm(count: number, locale: Locale = getLocale()): Intl.LDMLPluralRule {
  return new Intl.PluralRules(locale).select(count);
}
