// The common shape of everything the hub lists, built from chats, notes and knowledge documents.
import type { SessionSummary } from '../../chats';
import { shownName } from '../../core';
import { displayTitleOf } from '../notes/noteRows';
import { plainText, type NoteSummary } from '../notes/types';
import type { KnowledgeDoc } from '../documents';

export type HubItem =
  | { kind: 'chat'; id: string; title: string; updatedAt: string | null; preview?: string }
  | { kind: 'note'; id: string; title: string; updatedAt: string | null; preview: string; coverImageId?: string }
  | { kind: 'document'; id: string; title: string; updatedAt: string | null; document: KnowledgeDoc };

export type HubKind = HubItem['kind'];

// Texts are given as keys' values by the caller, so this file stays free of the text tables.
export interface Untitled {
  chat: string;
  note: string;
  document: string;
}

export function chatItem(s: SessionSummary, untitled: Untitled): HubItem {
  // The native side's name of a chat it has not titled yet reads as untitled too.
  const given = shownName(s.title ?? '').trim();
  const title = given === 'New Chat' ? '' : given;
  const preview = typeof s.preview === 'string' && s.preview !== '' ? s.preview : undefined;
  return { kind: 'chat', id: s.id, title: title || untitled.chat, updatedAt: typeof s.updated_at === 'string' ? s.updated_at : null, preview };
}

export function noteItem(n: NoteSummary, untitled: Untitled): HubItem {
  return {
    kind: 'note',
    id: n.id,
    title: displayTitleOf(n) ?? untitled.note,
    updatedAt: n.updatedAt,
    // The excerpt is the note's text as plain text, whatever markup its preview carries.
    preview: plainText(n.preview ?? ''),
    ...(n.coverImageId ? { coverImageId: n.coverImageId } : {}),
  };
}

export function documentItem(d: KnowledgeDoc, untitled: Untitled): HubItem {
  return { kind: 'document', id: d.id, title: shownName(d.title).trim() || untitled.document, updatedAt: d.updatedAt ?? d.createdAt ?? null, document: d };
}

// The selection's key of an item: its kind, a colon and its id.
export const selectionKey = (item: Pick<HubItem, 'kind' | 'id'>) => `${item.kind}:${item.id}`;

// Chats sorted by `updated_at`, newest first.
export function sortChats<T extends SessionSummary>(sessions: readonly T[]): T[] {
  const at = (s: T) => (typeof s.updated_at === 'string' ? s.updated_at : '');
  return [...sessions].sort((a, b) => (at(a) < at(b) ? 1 : at(a) > at(b) ? -1 : 0));
}

// The chats whose title holds the text, compared in lower case.
export function chatsMatching<T extends SessionSummary>(sessions: readonly T[], text: string): readonly T[] {
  const needle = text.trim().toLowerCase();
  if (!needle) return sessions;
  return sessions.filter((s) => (s.title ?? '').toLowerCase().includes(needle));
}
