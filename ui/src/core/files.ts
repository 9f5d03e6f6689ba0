// Files dragged onto a window from the system and read into attachments.
import { errorText, invoke, listenAll, type Unlisten } from './bridge';
import { logger } from './logger';

export const FILE_DRAG_ENTER_EVENT = 'file-drag-enter';
export const FILE_DRAG_LEAVE_EVENT = 'file-drag-leave';
export const FILE_DROP_EVENT = 'file-drop';

export interface Attachment {
  name: string;
  mime_type: string;
  size: number;
  base64: string;
}

export interface DropPosition {
  x: number;
  y: number;
}

type DragPayload = string[] | { paths?: string[]; position?: DropPosition } | null | undefined;

const MIME_BY_EXTENSION: Readonly<Record<string, string>> = {
  pdf: 'application/pdf',
  png: 'image/png',
  jpg: 'image/jpeg',
  jpeg: 'image/jpeg',
  gif: 'image/gif',
  webp: 'image/webp',
  csv: 'text/csv',
};

export function mimeTypeOf(name: string): string {
  const dot = name.lastIndexOf('.');
  if (dot < 0) return 'application/octet-stream';
  return MIME_BY_EXTENSION[name.slice(dot + 1).toLowerCase()] ?? 'application/octet-stream';
}

export function fileNameOf(path: string): string {
  const slash = path.lastIndexOf('/');
  return slash < 0 ? path : path.slice(slash + 1);
}

// Standard base64 of the bytes. The one-character-per-byte text is built in slices: spreading a whole
// file into one call would overflow the stack for files of a few MiB.
const CHUNK = 0x8000;
export function bytesToBase64(bytes: Uint8Array): string {
  const parts: string[] = [];
  for (let i = 0; i < bytes.length; i += CHUNK) {
    parts.push(String.fromCharCode.apply(null, bytes.subarray(i, i + CHUNK) as unknown as number[]));
  }
  return btoa(parts.join(''));
}

export function listenFileDrop(handlers: {
  onDragEnter?: () => void;
  onDragLeave?: () => void;
  onDrop?: (paths: string[], position?: DropPosition) => void;
}): Unlisten {
  return listenAll([
    [
      FILE_DRAG_ENTER_EVENT,
      (payload: DragPayload) => {
        const paths = Array.isArray(payload) ? payload : payload?.paths;
        if (Array.isArray(paths) && paths.length === 0) return;
        handlers.onDragEnter?.();
      },
    ],
    [FILE_DRAG_LEAVE_EVENT, () => handlers.onDragLeave?.()],
    [
      FILE_DROP_EVENT,
      (payload: DragPayload) => {
        if (Array.isArray(payload)) handlers.onDrop?.(payload, undefined);
        else handlers.onDrop?.(payload?.paths ?? [], payload?.position);
      },
    ],
  ]);
}

export async function readDroppedFile(path: string): Promise<Attachment> {
  const answer = await invoke<number[] | ArrayBuffer | Uint8Array>('plugin:fs|read_file', { path });
  const bytes = answer instanceof Uint8Array ? answer : new Uint8Array(answer as ArrayLike<number>);
  const name = fileNameOf(path);
  return { name, mime_type: mimeTypeOf(name), size: bytes.length, base64: bytesToBase64(bytes) };
}

export interface ReadReport {
  read: { path: string; attachment: Attachment }[];
  unreadable: string[];
}

// One file after the other; an unreadable one is logged and skipped, never ends the batch.
export async function readDroppedFilesReport(paths: readonly string[]): Promise<ReadReport> {
  const report: ReadReport = { read: [], unreadable: [] };
  for (const path of paths) {
    try {
      report.read.push({ path, attachment: await readDroppedFile(path) });
    } catch (reason) {
      logger.error('[API:FILE-READ-ERROR]', { path, reason: errorText(reason) });
      report.unreadable.push(fileNameOf(path));
    }
  }
  return report;
}

export async function readDroppedFiles(paths: readonly string[]): Promise<Attachment[]> {
  return (await readDroppedFilesReport(paths)).read.map((r) => r.attachment);
}
