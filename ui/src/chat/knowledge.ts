// What a chat and the knowledge base exchange: the documents saved from a chat shown as its rows, and
// the title and document a chat is saved as.
import { previewText } from '../core';
import { firstText, type ShownMessage } from './messages';

export interface SavedDocument {
  id: string;
  title?: string;
  content?: string;
  tags?: unknown[];
  isShared?: boolean;
  organizationId?: string;
  createdAt?: string;
}

export const NO_CONTENT_DOCUMENT = 'No substantive content to save.';
export const DEFAULT_TITLE = 'Conversation';

export function documentRow(doc: SavedDocument, sessionId: string): ShownMessage {
  return {
    id: `doc-${doc.id}`,
    session_id: sessionId,
    role: 'assistant',
    content: [
      {
        type: 'knowledge_document',
        id: doc.id,
        title: doc.title ?? '',
        contentPreview: previewText(doc.content ?? ''),
        tags: Array.isArray(doc.tags) ? doc.tags : [],
        isShared: doc.isShared ?? false,
        organizationId: doc.organizationId ?? '',
      },
    ],
    metadata: {},
    created_at: doc.createdAt ?? '',
  };
}

export function byTime(messages: readonly ShownMessage[]): ShownMessage[] {
  return [...messages].sort((a, b) => Date.parse(a.created_at || '0') - Date.parse(b.created_at || '0'));
}

const firstUser = (messages: readonly ShownMessage[]) => messages.find((m) => m.role === 'user');

// The text `generate_session_title` is asked about: the first block of the first person's message.
export function firstMessageText(messages: readonly ShownMessage[]): string {
  const block = firstUser(messages)?.content[0];
  return typeof block?.text === 'string' ? block.text : '';
}

export function defaultTitle(messages: readonly ShownMessage[]): string {
  const user = firstUser(messages);
  const line = (user ? firstText(user.content) : '').split('\n')[0].trim();
  if (line === '') return DEFAULT_TITLE;
  return line.length > 50 ? `${line.slice(0, 50)}...` : line;
}

const PICTOGRAPHS = /[\u{1F300}-\u{1F9FF}\u{2600}-\u{27BF}]/gu;

// The answers' texts worth keeping (longer than 20 characters), in Markdown, joined by a rule.
export function chatMarkdown(messages: readonly ShownMessage[]): string | null {
  const texts = messages
    .filter((m) => m.role === 'assistant')
    .map((m) =>
      m.content
        .filter((b) => b.type === 'text' && typeof b.text === 'string')
        .map((b) => b.text)
        .join('\n')
        .trim()
        .replace(PICTOGRAPHS, ''),
    )
    .filter((text) => text.length > 20);
  return texts.length === 0 ? null : texts.join('\n\n---\n\n');
}
