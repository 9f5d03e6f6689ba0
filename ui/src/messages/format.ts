// Sizes and times as messages show them.
import { formatBytes } from '../i18n';

// Sizes in the interface language's number format: "1,2 MB" in German.
export { formatBytes };

// The size of base64 data: three quarters of its length, less the padding.
export function base64Bytes(data: string): number {
  const padding = data.endsWith('==') ? 2 : data.endsWith('=') ? 1 : 0;
  return Math.max(0, Math.floor((data.length * 3) / 4) - padding);
}

// "PDF" for PDF, else the media subtype's last dotted part in capitals, at most 10 characters; a
// structured syntax suffix is no part of the name ("image/svg+xml" is "SVG").
export function mediaPill(mediaType: string | undefined): string {
  const type = (mediaType ?? '').toLowerCase();
  if (type === 'application/pdf') return 'PDF';
  const subtype = (type.split('/')[1] ?? '').split('+')[0];
  return (subtype.split('.').pop() ?? '').toUpperCase().slice(0, 10);
}

export function extensionOf(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(dot + 1) : '';
}
