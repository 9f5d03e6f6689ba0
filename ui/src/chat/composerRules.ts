// The composer's rules for the files of the next message: each file's check (empty, type, size), the
// duplicate names, the 20-file limit of a batch, and the notice that gathers the refusal texts.

// The checks of each file, the duplicate names and the 20-file limit are the ones the new-chat view
// uses too.
export {
  ACCEPTED_TYPES,
  addFiles,
  checkFile,
  checkText,
  FILE_PICKER_ACCEPT,
  MAX_FILE_BYTES,
  MAX_FILES_PER_MESSAGE,
  type AddOutcome,
  type FileCheck,
} from '../files';

export const NOTICE_MS = 4000;

// The notice shows the new texts with the one it already shows, each distinct text once.
export function mergeNotice(current: string, added: readonly string[]): string {
  const lines = [...(current ? current.split('\n') : []), ...added].filter((l) => l !== '');
  return [...new Set(lines)].join('\n');
}

// The send button: active when there is something to send or a turn to stop.
export function canSend(text: string, fileCount: number, sending: boolean, streaming: boolean): boolean {
  return text.trim() !== '' || fileCount > 0 || sending || streaming;
}

// The blocks of a send: the trimmed text, then one block per file in the order shown.
export function composeBlocks(text: string, files: readonly { name: string; type: string; base64: string }[]): Record<string, unknown>[] {
  const blocks: Record<string, unknown>[] = [];
  const trimmed = text.trim();
  if (trimmed !== '') blocks.push({ type: 'text', text: trimmed });
  for (const f of files) {
    const source = { type: 'base64', media_type: f.type, data: f.base64 };
    blocks.push(f.type === 'application/pdf' ? { type: 'document', title: f.name, source } : { type: 'image', source });
  }
  return blocks;
}
