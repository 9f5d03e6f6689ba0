// Links in model output: only http, https and mailto become links, and they open through the
// program's opener (the system's browser or mail program), never inside the window.
import { openUrl } from '../core';

const ALLOWED = /^(https?:\/\/|mailto:)/i;

export function isSafeHref(href: unknown): href is string {
  if (typeof href !== 'string') return false;
  // Control characters and blanks inside the scheme are how "java\tscript:" slips past checks.
  const trimmed = href.trim();
  // eslint-disable-next-line no-control-regex -- the control characters are what this looks for
  if (/[\u0000-\u001f]/.test(trimmed)) return false;
  try {
    const scheme = new URL(trimmed).protocol;
    return (scheme === 'http:' || scheme === 'https:' || scheme === 'mailto:') && ALLOWED.test(trimmed);
  } catch {
    return false;
  }
}

export function openExternal(href: string): void {
  if (isSafeHref(href)) void openUrl(href.trim()).catch(() => {});
}
