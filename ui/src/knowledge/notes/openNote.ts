// Opening a note with the draft it may have: the draft is judged against what the server holds, and
// the page opens the editor with the draft, without it, or not at all.
import { judgeDraft } from './decision';
import type { DraftBook } from './draftBook';
import type { NoteCache } from './noteCache';
import type { Note, NoteDraft } from './types';

export type Opening =
  { kind: 'open'; initial: Note | null; recovered: NoteDraft | null; organizationId: string } | { kind: 'missing' } | { kind: 'unreadable' };

export interface OpenDeps {
  book: DraftBook;
  cache: NoteCache;
}

// A new note looks nothing up. Otherwise the book is loaded first, a save of this note under way is
// waited for, and the note is read.
export async function openNote(noteId: string, isNew: boolean, organizationId: string | null, { book, cache }: OpenDeps): Promise<Opening> {
  if (isNew) {
    return organizationId ? { kind: 'open', initial: null, recovered: null, organizationId } : { kind: 'missing' };
  }
  await book.load();
  await cache.saving(noteId);
  let server: Note | null | 'unreadable';
  try {
    server = await cache.get(noteId);
  } catch {
    server = 'unreadable';
  }
  const peeked = book.peek(noteId);
  const draft = peeked === 'not-loaded' ? null : peeked;
  if (!draft) {
    if (server === 'unreadable') return { kind: 'unreadable' };
    if (server === null) return { kind: 'missing' };
    return { kind: 'open', initial: server, recovered: null, organizationId: server.organizationId };
  }
  switch (judgeDraft(server, draft)) {
    case 'retry':
      return { kind: 'unreadable' };
    case 'orphaned':
      return { kind: 'missing' };
    case 'create':
      return { kind: 'open', initial: null, recovered: draft, organizationId: draft.organizationId };
    case 'apply':
    case 'conflict': {
      const note = server as Note;
      return { kind: 'open', initial: note, recovered: draft, organizationId: note.organizationId };
    }
  }
}
