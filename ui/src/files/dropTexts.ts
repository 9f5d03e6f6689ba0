// The texts of refused drops, from the native expansion's codes and from the in-view folder walk.
import { t } from '../i18n';

const KNOWN = new Set(['unreadable', 'folder_unreadable', 'subfolders_skipped', 'not_a_pdf', 'folder_too_large', 'folder_too_deep', 'empty_folder', 'missing']);
// For these the limit fills {max}; for the others the count fills {count}.
const LIMIT_CODES = new Set(['folder_too_large', 'folder_too_deep']);

export interface Refusal {
  name: string;
  code: string;
  count?: number | null;
}

export function refusalText({ name, code, count }: Refusal): string {
  if (!KNOWN.has(code)) return t('chat.fileUnreadable', { name });
  if (count === undefined || count === null) return t(`chat.dropRejected.${code}`, { name });
  return t(`chat.dropRejected.${code}`, LIMIT_CODES.has(code) ? { name, max: count } : { name, count });
}
