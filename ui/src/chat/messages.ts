// The messages of one chat as the chat view holds them, and every change the view makes to its list:
// seeding, the optimistic rows of a send, streamed text, tool rows of a running turn and the stored
// rows of the realtime feed. Pure functions of the list, so the rules are tested without a page.

import type { ContentBlock, FileRefSummary } from '../messages';

export type { ContentBlock, FileRefSummary };

// A row of the cloud table `chat_messages`, or a local row of a turn not yet stored.
export interface ShownMessage {
  id: string;
  session_id: string;
  role: string;
  content: ContentBlock[];
  metadata: unknown;
  created_at: string;
  isStreaming?: boolean;
  [key: string]: unknown;
}

// A message of a loaded session or of "message-added".
export interface StoredMessage {
  id: string;
  role: string;
  content?: unknown;
  timestamp?: string;
  created_at?: string;
  metadata?: unknown;
  [key: string]: unknown;
}

export const USER_PREFIX = 'user-';
export const STREAMING_PREFIX = 'streaming-';

export function blocksOf(content: unknown): ContentBlock[] {
  return Array.isArray(content) ? (content.filter((b) => b !== null && typeof b === 'object') as ContentBlock[]) : [];
}

export function isOptimistic(message: Pick<ShownMessage, 'id'>): boolean {
  return message.id.startsWith(USER_PREFIX) || message.id.startsWith(STREAMING_PREFIX);
}

export function toShown(message: StoredMessage, sessionId: string, metadata: unknown = message.metadata ?? {}): ShownMessage {
  return {
    id: message.id,
    session_id: sessionId,
    role: message.role,
    content: blocksOf(message.content),
    metadata: message.stopped === true ? { ...(metadata as object), stopped: true } : metadata,
    created_at: String(message.timestamp ?? message.created_at ?? ''),
  };
}

// An answer the person stopped while it streamed: the native message says so in `stopped`, its stored
// row (and the realtime feed's copy of it) in the metadata.
export function isStopped(message: Pick<ShownMessage, 'metadata'>): boolean {
  const metadata = message.metadata as { stopped?: unknown } | null | undefined;
  return metadata?.stopped === true;
}

// Stop pressed: the text streamed so far stays as the answer, marked stopped, until its stored row takes
// its place; a placeholder that had no text yet goes.
export function markStopped(messages: ShownMessage[], targetId: string | null): ShownMessage[] {
  const index = targetId ? messages.findIndex((m) => m.id === targetId) : -1;
  if (index < 0) return messages;
  const target = messages[index];
  const text = target.content[0]?.text;
  if (typeof text !== 'string' || text === '') return messages.filter((_, i) => i !== index);
  const next = messages.slice();
  next[index] = { ...target, isStreaming: false, metadata: { ...(target.metadata as object), stopped: true } };
  return next;
}

// Result-only rows (the tool results of a turn) and rows holding only saved knowledge documents stay
// in the full list, where the rendering looks results up, but are not drawn as messages.
export function isListed(message: ShownMessage): boolean {
  const blocks = message.content;
  if (blocks.length > 0 && blocks.every((b) => b.type === 'tool_result')) return false;
  if (blocks.length > 0 && blocks.every((b) => b.type === 'knowledge_document')) return false;
  return true;
}

export function listedMessages(messages: readonly ShownMessage[]): ShownMessage[] {
  return messages.filter(isListed);
}

// The listed messages of a chat kept from its previous change: `of` the list they were taken from, and
// for each the place it has there.
export interface Listed {
  of: readonly ShownMessage[];
  listed: readonly ShownMessage[];
  places: readonly number[];
}

export const NOTHING_LISTED: Listed = { of: [], listed: [], places: [] };

// `listedMessages` of `messages`, the part before the first message that changed taken from `previous`
// (a comparison of references), so a streamed chunk filters only what follows its message.
export function relisted(previous: Listed, messages: readonly ShownMessage[]): Listed {
  if (previous.of === messages) return previous;
  const length = Math.min(previous.of.length, messages.length);
  let change = 0;
  while (change < length && previous.of[change] === messages[change]) change++;
  let kept = previous.places.length;
  while (kept > 0 && previous.places[kept - 1] >= change) kept--;
  const listed = previous.listed.slice(0, kept);
  const places = previous.places.slice(0, kept);
  for (let i = change; i < messages.length; i++) {
    if (!isListed(messages[i])) continue;
    listed.push(messages[i]);
    places.push(i);
  }
  return { of: messages, listed, places };
}

// The list a view starts from: the controller's pending rows for the session when there are any,
// else the loaded session when it is this one.
export function seedMessages(
  pending: readonly ShownMessage[] | null,
  current: { id: string; messages?: readonly ShownMessage[] } | null,
  sessionId: string,
): ShownMessage[] {
  if (pending && pending.length > 0) return [...pending];
  if (current && current.id === sessionId) return [...(current.messages ?? [])];
  return [];
}

export function streamingPlaceholder(messages: readonly ShownMessage[]): ShownMessage | undefined {
  return messages.find((m) => m.id.startsWith(STREAMING_PREFIX) && m.isStreaming);
}

// The loaded session's messages replace the list only when no optimistic row waits for its stored
// row and the ids differ, in order, from the ones shown; otherwise the list is kept (same object).
export function resync(shown: ShownMessage[], loaded: readonly ShownMessage[]): ShownMessage[] {
  if (shown.some(isOptimistic)) return shown;
  const same = shown.length === loaded.length && shown.every((m, i) => m.id === loaded[i].id);
  return same ? shown : [...loaded];
}

export interface SentTurn {
  messages: ShownMessage[];
  userId: string;
  placeholderId: string;
}

// The two local rows of a send: the person's message and the empty placeholder of the answer.
export function appendTurn(messages: readonly ShownMessage[], blocks: ContentBlock[], sessionId: string, now: number): SentTurn {
  const createdAt = new Date(now).toISOString();
  const userId = `${USER_PREFIX}${now}`;
  const placeholderId = `${STREAMING_PREFIX}${now}`;
  return {
    userId,
    placeholderId,
    messages: [
      ...messages,
      { id: userId, session_id: sessionId, role: 'user', content: blocks, metadata: {}, created_at: createdAt },
      {
        id: placeholderId,
        session_id: sessionId,
        role: 'assistant',
        content: [{ type: 'text', text: '' }],
        metadata: {},
        created_at: createdAt,
        isStreaming: true,
      },
    ],
  };
}

export function firstText(blocks: readonly ContentBlock[]): string {
  const block = blocks.find((b) => b.type === 'text');
  return typeof block?.text === 'string' ? block.text : '';
}

// The empty placeholder of the answer of a model call, after everything shown so far.
export function appendPlaceholder(messages: readonly ShownMessage[], sessionId: string, now: number): SentTurn {
  const placeholderId = `${STREAMING_PREFIX}${now}`;
  const placeholder: ShownMessage = {
    id: placeholderId,
    session_id: sessionId,
    role: 'assistant',
    content: [{ type: 'text', text: '' }],
    metadata: {},
    created_at: new Date(now).toISOString(),
    isStreaming: true,
  };
  return { messages: [...messages, placeholder], userId: '', placeholderId };
}

export function asksForTools(message: ShownMessage): boolean {
  return message.content.some((b) => b.type === 'tool_use');
}

// A model call ended: its placeholder becomes the answer as it will be stored (same id, with its tool
// calls), so the stored row later finds it and nothing is drawn twice. Without an answer, a placeholder
// that stayed empty goes and one with text stays until its stored row takes its place.
export function finishRound(messages: ShownMessage[], targetId: string | null, answer: ShownMessage | null): ShownMessage[] {
  const index = targetId ? messages.findIndex((m) => m.id === targetId) : -1;
  const usable = answer && answer.content.length > 0 ? answer : null;
  if (usable && messages.some((m) => m.id === usable.id)) {
    return index < 0 ? messages : messages.filter((_, i) => i !== index);
  }
  if (index < 0) return usable ? [...messages, usable] : messages;
  const next = messages.slice();
  if (usable) {
    next[index] = usable;
    return next;
  }
  const placeholder = messages[index];
  const text = placeholder.content[0]?.text;
  if (typeof text !== 'string' || text === '') return messages.filter((_, i) => i !== index);
  next[index] = { ...placeholder, isStreaming: false };
  return next;
}

// The placeholder's text grows by the chunk; its content becomes that one text block.
export function applyChunk(messages: ShownMessage[], targetId: string | null, chunk: string): ShownMessage[] {
  if (!targetId) return messages;
  const index = messages.findIndex((m) => m.id === targetId);
  if (index < 0) return messages;
  const target = messages[index];
  const first = target.content[0];
  const previous = first?.type === 'text' && typeof first.text === 'string' ? first.text : '';
  const next = messages.slice();
  next[index] = { ...target, content: [{ type: 'text', text: previous + chunk }] };
  return next;
}

const TOOL_BLOCKS = new Set(['tool_use', 'tool_result']);

// A row the native turn completed mid-turn: only its tool blocks are shown, just above the text still
// streaming (the placeholder `streamingId`), or at the end when no text streams.
export function insertToolRow(messages: ShownMessage[], row: ShownMessage, streamingId: string | null): ShownMessage[] {
  const blocks = row.content.filter((b) => TOOL_BLOCKS.has(String(b.type)));
  if (blocks.length === 0 || messages.some((m) => m.id === row.id)) return messages;
  const reduced = { ...row, content: blocks };
  const at = streamingId ? messages.findIndex((m) => m.id === streamingId) : -1;
  if (at < 0) return [...messages, reduced];
  return [...messages.slice(0, at), reduced, ...messages.slice(at)];
}

export type RealtimeOutcome = 'refused' | 'other-session' | 'duplicate' | 'replaced' | 'appended' | 'appended-unmatched';

// A stored row from the realtime feed: it takes the place of the optimistic row it stands for, so no
// message is ever shown twice.
export function applyRealtimeRow(messages: ShownMessage[], payload: unknown, sessionId: string): { messages: ShownMessage[]; outcome: RealtimeOutcome } {
  const row = payload as Partial<ShownMessage> | null;
  if (!row || typeof row !== 'object' || !Array.isArray(row.content) || typeof row.id !== 'string') {
    return { messages, outcome: 'refused' };
  }
  if (row.session_id !== sessionId) return { messages, outcome: 'other-session' };
  if (messages.some((m) => m.id === row.id)) return { messages, outcome: 'duplicate' };
  const stored: ShownMessage = {
    id: row.id,
    session_id: sessionId,
    role: String(row.role ?? ''),
    content: blocksOf(row.content),
    metadata: row.metadata ?? {},
    created_at: String(row.created_at ?? ''),
  };
  const replaceAt = (index: number) => {
    const next = messages.slice();
    next[index] = stored;
    return { messages: next, outcome: 'replaced' as const };
  };
  if (stored.role === 'user') {
    const index = messages.findIndex((m) => m.id.startsWith(USER_PREFIX));
    if (index >= 0) return replaceAt(index);
    return { messages: [...messages, stored], outcome: 'appended-unmatched' };
  }
  if (stored.role === 'assistant') {
    const index = messages.findIndex((m) => m.role === 'assistant' && (m.id.startsWith(STREAMING_PREFIX) || m.isStreaming === true));
    if (index >= 0) return replaceAt(index);
  }
  return { messages: [...messages, stored], outcome: 'appended' };
}

// The files of a pending first message, rebuilt from its blocks: base64 documents and images.
export function filesOfBlocks(blocks: readonly ContentBlock[]): { name: string; mediaType: string; base64: string }[] {
  const files: { name: string; mediaType: string; base64: string }[] = [];
  blocks.forEach((block, index) => {
    const source = block.source;
    const fromSource = source?.type === 'base64' && typeof source.data === 'string' ? source : null;
    let base64: string | null = null;
    let mediaType = '';
    if (block.type === 'document' && fromSource) {
      base64 = fromSource.data ?? null;
      mediaType = fromSource.media_type ?? '';
    } else if (block.type === 'image') {
      if (typeof source?.data === 'string') {
        base64 = source.data;
        mediaType = source.media_type ?? '';
      } else if (typeof block.image?.base64 === 'string') {
        base64 = block.image.base64;
        mediaType = block.image.media_type ?? '';
      }
    }
    if (base64 === null) return;
    const name = typeof block.title === 'string' && block.title !== '' ? block.title : `attachment_${index + 1}`;
    files.push({ name, mediaType, base64 });
  });
  return files;
}

export function refsOfBlocks(blocks: readonly ContentBlock[]): FileRefSummary[] {
  const block = blocks.find((b) => b.type === 'file_refs' && Array.isArray(b.refs));
  return block?.refs ? [...block.refs] : [];
}
