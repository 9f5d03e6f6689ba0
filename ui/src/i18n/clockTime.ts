import { getLocale, type Locale } from './texts';

// The time of day in the interface language's form: "21:05" in German, "9:05 PM" in English (the hour
// on the 12-hour clock without a leading zero).
export function clockTime(iso: string | undefined, locale: Locale = getLocale()): string {
  const date = iso ? new Date(iso) : null;
  if (!date || Number.isNaN(date.getTime())) return '';
  const minutes = String(date.getMinutes()).padStart(2, '0');
  if (locale === 'de') return `${String(date.getHours()).padStart(2, '0')}:${minutes}`;
  const hour = date.getHours() % 12 === 0 ? 12 : date.getHours() % 12;
  return `${hour}:${minutes} ${date.getHours() < 12 ? 'AM' : 'PM'}`;
}
