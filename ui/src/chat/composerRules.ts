// The composer's rules for the files of the next message: each file's check (empty, type, size), the
// duplicate names, the 20-file limit of a batch, and the notice that gathers the refusal texts.
import { t } from '../i18n/texts';

export const MAX_FILE_BYTES = 10 * 1024 * 1024;
export const MAX_FILES_PER_MESSAGE = 20;
export const ACCEPTED_TYPES: readonly string[] = ['image/png', 'image/jpeg', 'image/gif', 'image/webp', 'application/pdf'];
export const FILE_PICKER_ACCEPT = 'image/*,.pdf';
export const NOTICE_MS = 4000;

export type FileCheck =
  | { valid: true }
  | { valid: false; code: 'empty' | 'unsupported_type' | 'too_large'; params: Record<string, string | number>; error: string };

interface FileLike {
  name: string;
  size: number;
  type: string;
}

const megabytes = (bytes: number, digits: number) => `${(bytes / (1024 * 1024)).toFixed(digits)} MB`;

export function checkFile(file: FileLike): FileCheck {
  if (file.size === 0) return { valid: false, code: 'empty', params: { name: file.name }, error: 'File is empty' };
  if (!ACCEPTED_TYPES.includes(file.type)) {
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
      return t('chat.fileTooLarge', { name, size: megabytes(Number(check.params.bytes), 1), max: megabytes(MAX_FILE_BYTES, 0) });
  }
}

export interface AddOutcome<F> {
  files: F[];
  notices: string[];
}

// Each new file is checked; a name already held or accepted earlier in the batch is a duplicate; a
// batch that would pass the limit adds nothing.
export function addFiles<F extends FileLike>(held: readonly F[], incoming: readonly F[]): AddOutcome<F> {
  const notices: string[] = [];
  const accepted: F[] = [];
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
    const count = accepted.length + held.length;
    return { files: [...held], notices: [...notices, t('chat.filesTooMany', { count, max: MAX_FILES_PER_MESSAGE })] };
  }
  return { files: [...held, ...accepted], notices };
}

// The notice shows the new texts with the one it already shows, each distinct text once.
export function mergeNotice(current: string, added: readonly string[]): string {
  const lines = [...(current ? current.split('\n') : []), ...added].filter((l) => l !== '');
  return [...new Set(lines)].join('\n');
}

// The send button: active when there is something to send or a turn to stop.
export function canSend(text: string, fileCount: number, sending: boolean, streaming: boolean): boolean {
  return text.trim() !== '' || fileCount > 0 || sending || streaming;
}

// The pill of a file tile: the extension, else the media subtype, else the file label.
export function typePill(name: string, type: string, fileLabel: string): string {
  const dot = name.lastIndexOf('.');
  if (dot > 0 && dot < name.length - 1) return name.slice(dot + 1).toUpperCase();
  const sub = type.split('/')[1];
  return sub ? sub.toUpperCase() : fileLabel;
}

export function sizeLabel(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

// The blocks of a send: the trimmed text, then one block per file in the order shown.
export function composeBlocks(
  text: string,
  files: readonly { name: string; type: string; base64: string }[],
): Record<string, unknown>[] {
  const blocks: Record<string, unknown>[] = [];
  const trimmed = text.trim();
  if (trimmed !== '') blocks.push({ type: 'text', text: trimmed });
  for (const f of files) {
    const source = { type: 'base64', media_type: f.type, data: f.base64 };
    blocks.push(f.type === 'application/pdf' ? { type: 'document', title: f.name, source } : { type: 'image', source });
  }
  return blocks;
}
