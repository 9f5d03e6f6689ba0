// Sizes and times as messages show them.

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
