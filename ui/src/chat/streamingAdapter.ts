// The chat view's road to the native turn: `send_message` and `cancel_operation`, and one subscription
// per stream event, each reading the payload fields the view needs.
import { errorText, invoke, listen, type Unlisten } from '../core';
import { bytesToBase64 } from '../core';
import { logger } from '../core';
import { toShown, type FileRefSummary, type ShownMessage, type StoredMessage } from './messages';

export const STREAM_EVENTS = {
  start: 'stream-start',
  chunk: 'stream-chunk',
  toolStart: 'stream-tool-start',
  toolEnd: 'stream-tool-end',
  end: 'stream-end',
  error: 'stream-error',
  messageAdded: 'message-added',
  messageInserted: 'message-inserted',
} as const;

export interface FileAttachment {
  name: string;
  mime_type: string;
  size: number;
  base64: string;
}

interface SessionPayload {
  session_id?: string;
}

// Whose "stream-error" it is. The native turn names its session ({message, session_id}); a bare text
// names none and is taken by every view, as older programs sent it.
export interface StreamError {
  sessionId: string | null;
  message: string;
}

export function readStreamError(payload: unknown): StreamError {
  if (typeof payload === 'string') return { sessionId: null, message: payload };
  const p = (payload ?? {}) as { message?: unknown; session_id?: unknown };
  return {
    sessionId: typeof p.session_id === 'string' ? p.session_id : null,
    message: typeof p.message === 'string' ? p.message : '',
  };
}

// Whether an event with this payload belongs to the view of `sessionId`.
export function isForSession(payload: unknown, sessionId: string): boolean {
  const named = (payload as SessionPayload | null)?.session_id;
  return typeof named === 'string' && named === sessionId;
}

export function streamErrorApplies(error: StreamError, sessionId: string): boolean {
  return error.sessionId === null || error.sessionId === sessionId;
}

async function readAttachment(file: File): Promise<FileAttachment> {
  const bytes = new Uint8Array(await file.arrayBuffer());
  return { name: file.name, mime_type: file.type, size: file.size, base64: bytesToBase64(bytes) };
}

export async function readAttachments(files: readonly File[]): Promise<FileAttachment[]> {
  const read = await Promise.allSettled(files.map(readAttachment));
  const ok = read.flatMap((r) => (r.status === 'fulfilled' ? [r.value] : []));
  if (ok.length < files.length) logger.warn('[STREAMING:FILES] some files could not be read and were left out of the message');
  return ok;
}

// Stops the turn of this chat only (and withdraws its approvals); other chats' turns go on.
export function cancelStream(sessionId: string): Promise<void> {
  return invoke('cancel_operation', { sessionId }).then(
    () => undefined,
    (reason) => logger.error('[Desktop Streaming] Failed to cancel operation', { error: errorText(reason) }),
  );
}

// Resolves when the whole turn is over (the command answers after the turn's rows are stored).
export async function sendMessage(sessionId: string, content: string, files: readonly File[], attachments: readonly FileRefSummary[]): Promise<unknown> {
  const read = await readAttachments(files);
  try {
    return await invoke('send_message', { sessionId, content, files: read, attachments: [...attachments] });
  } catch (reason) {
    logger.error('[STREAMING:DESKTOP] send_message failed', { error: errorText(reason) });
    throw reason;
  }
}

export interface StreamHandlers {
  onStreamStart(sessionId: string): void;
  onStreamChunk(sessionId: string, text: string): void;
  onToolCallStart(sessionId: string, toolName: string, toolId: string): void;
  onToolCallComplete(sessionId: string, toolName: string, toolId: string): void;
  // One model call ended; `message` is its answer as it will be stored (null when it gave none).
  onStreamComplete(sessionId: string, message: ShownMessage | null): void;
  onStreamError(error: StreamError): void;
  onMessageAdded(sessionId: string, message: ShownMessage): void;
  onMessageInserted(row: unknown): void;
}

// One subscription per event; the function given back ends them all, also those still being set up.
export function subscribeStream(handlers: StreamHandlers): Unlisten {
  type Payload = Record<string, unknown> | null;
  const str = (v: unknown) => (typeof v === 'string' ? v : '');
  const stops = [
    listen<Payload>(STREAM_EVENTS.start, (p) => handlers.onStreamStart(str(p?.session_id))),
    listen<Payload>(STREAM_EVENTS.chunk, (p) => handlers.onStreamChunk(str(p?.session_id), str(p?.text))),
    listen<Payload>(STREAM_EVENTS.toolStart, (p) => handlers.onToolCallStart(str(p?.session_id), str(p?.tool_name), str(p?.tool_id))),
    listen<Payload>(STREAM_EVENTS.toolEnd, (p) => handlers.onToolCallComplete(str(p?.session_id), str(p?.tool_name), str(p?.tool_id))),
    listen<Payload>(STREAM_EVENTS.end, (p) => {
      const sessionId = str(p?.session_id);
      const message = p?.message as StoredMessage | undefined;
      const answer = message && typeof message.id === 'string' ? toShown(message, sessionId, {}) : null;
      handlers.onStreamComplete(sessionId, answer);
    }),
    listen<unknown>(STREAM_EVENTS.error, (p) => handlers.onStreamError(readStreamError(p))),
    listen<Payload>(STREAM_EVENTS.messageAdded, (p) => {
      const message = p?.message as StoredMessage | undefined;
      const sessionId = str(p?.session_id);
      if (!message || typeof message.id !== 'string') return;
      handlers.onMessageAdded(sessionId, toShown(message, sessionId, null));
    }),
    listen<unknown>(STREAM_EVENTS.messageInserted, (p) => handlers.onMessageInserted(p)),
  ];
  return () => {
    for (const stop of stops) stop();
  };
}
