// The checks every file meets before it joins a message: size, type and count. The composer of the
// chat view and the new-chat view share them.
import { formatMegabytes, t } from '../i18n';

export const MAX_FILE_BYTES = 10 * 1024 * 1024;
export const MAX_FILES_PER_MESSAGE = 20;
export const ACCEPTED_TYPES: readonly string[] = ['image/png', 'image/jpeg', 'image/gif', 'image/webp', 'application/pdf'];
export const FILE_PICKER_ACCEPT = 'image/*,.pdf';

export type FileCheck =
  { valid: true } | { valid: false; code: 'empty' | 'unsupported_type' | 'too_large'; params: Record<string, string | number>; error: string };

function megabytes(bytes: number, digits: number): string {
  return formatMegabytes(bytes, digits);
}

export function isAcceptedType(type: string): boolean {
  return ACCEPTED_TYPES.includes(type);
}

export function checkFile(file: { name: string; size: number; type: string }): FileCheck {
  if (file.size === 0) return { valid: false, code: 'empty', params: { name: file.name }, error: 'File is empty' };
  if (!isAcceptedType(file.type)) {
    return {
      valid: false,
      code: 'unsupported_type',
      params: { name: file.name },
      error: `Unsupported file type: ${file.type || '(none)'} (${file.name})`,
    };
  }
  if (file.size > MAX_FILE_BYTES) {
    return {
      valid: false,
      code: 'too_large',
      params: { name: file.name, bytes: file.size, maxBytes: MAX_FILE_BYTES },
      error: `File too large: ${file.name} ${file.size} > ${MAX_FILE_BYTES}`,
    };
  }
  return { valid: true };
}

export function checkText(check: FileCheck): string {
  if (check.valid) return '';
  const name = String(check.params.name);
  switch (check.code) {
    case 'empty':
      return t('chat.fileEmpty', { name });
    case 'unsupported_type':
      return t('chat.fileUnsupported', { name });
    case 'too_large':
      return t('chat.fileTooLarge', {
        name,
        size: megabytes(Number(check.params.bytes), 1),
        max: megabytes(MAX_FILE_BYTES, 0),
      });
  }
}

export interface AddOutcome {
  files: File[];
  notices: string[];
}

// Adds new files to the held ones: each checked, duplicate names refused, and a batch that would pass
// 20 files adds nothing.
export function addFiles(held: readonly File[], incoming: readonly File[]): AddOutcome {
  const notices: string[] = [];
  const accepted: File[] = [];
  const names = new Set(held.map((f) => f.name));
  for (const file of incoming) {
    const check = checkFile(file);
    if (!check.valid) {
      notices.push(checkText(check) || t('chat.invalidFile'));
      continue;
    }
    if (names.has(file.name)) {
      notices.push(t('chat.duplicateFile'));
      continue;
    }
    names.add(file.name);
    accepted.push(file);
  }
  if (accepted.length > MAX_FILES_PER_MESSAGE - held.length) {
    return {
      files: [...held],
      notices: [...notices, t('chat.filesTooMany', { count: accepted.length + held.length, max: MAX_FILES_PER_MESSAGE })],
    };
  }
  return { files: [...held, ...accepted], notices };
}
