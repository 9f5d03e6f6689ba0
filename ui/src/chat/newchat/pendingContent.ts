// The pending-content store: the first message of a new chat, put here by the new-chat view under the
// new session's id and taken once by the chat view when it opens that session. One map per front end.

export interface ContentBlock {
  type: string;
  [key: string]: unknown;
}

const pending = new Map<string, ContentBlock[]>();

export function setPendingContent(sessionId: string, blocks: ContentBlock[]): void {
  pending.set(sessionId, blocks);
}

export function getPendingContent(sessionId: string): ContentBlock[] | null {
  return pending.get(sessionId) ?? null;
}

export function clearPendingContent(sessionId: string): void {
  pending.delete(sessionId);
}

// Reads and removes in one step, so a re-render or a second reader cannot send the message twice.
export function takePendingContent(sessionId: string): ContentBlock[] | null {
  const blocks = getPendingContent(sessionId);
  clearPendingContent(sessionId);
  return blocks;
}
