// Sizes and times as messages show them.
import { getLocale, type Locale } from '../i18n/texts';

export function formatBytes(bytes: number): string {
  if (bytes < 1024) return `${Math.round(bytes)} B`;
  const units = ['KB', 'MB', 'GB'];
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return `${value < 10 ? value.toFixed(1) : Math.round(value)} ${units[unit]}`;
}

// The size of base64 data: three quarters of its length, less the padding.
export function base64Bytes(data: string): number {
  const padding = data.endsWith('==') ? 2 : data.endsWith('=') ? 1 : 0;
  return Math.max(0, Math.floor((data.length * 3) / 4) - padding);
}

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

// "PDF" for PDF, else the media subtype's last dotted part in capitals, at most 10 characters.
export function mediaPill(mediaType: string | undefined): string {
  const type = (mediaType ?? '').toLowerCase();
  if (type === 'application/pdf') return 'PDF';
  const subtype = type.split('/')[1] ?? '';
  return (subtype.split('.').pop() ?? '').toUpperCase().slice(0, 10);
}

export function extensionOf(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(dot + 1) : '';
}
