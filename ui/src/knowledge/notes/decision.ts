// What becomes of a note's draft, judged against what the server holds; shared by the note page and
// the draft sweep.
import type { Note, NoteDraft } from './types';

export type DraftDecision = 'retry' | 'create' | 'orphaned' | 'apply' | 'conflict';

// `server` is the note read from the server: a note, null when there is none, 'unreadable' when the
// read failed.
export function judgeDraft(server: Note | null | 'unreadable', draft: Pick<NoteDraft, 'baseRevision'>): DraftDecision {
  if (server === 'unreadable') return 'retry';
  if (server === null) return draft.baseRevision === null ? 'create' : 'orphaned';
  return server.revision === draft.baseRevision ? 'apply' : 'conflict';
}
