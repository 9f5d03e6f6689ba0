// What an open note editor does with a change from the notes feed.
import type { AutosaveState } from '../autosave/autosaver';
import type { NoteChange } from './types';

export type EditorDecision = 'ignore' | 'hold' | 'save' | 'deleted' | 'replace';

export function decideEditorChange(noteId: string, change: NoteChange, state: AutosaveState): EditorDecision {
  if (change.id !== noteId) return 'ignore';
  // A note that was never created knows of no server version yet.
  if (state.revision === null && !state.saving) return 'ignore';
  if (state.saving) return 'hold';
  if (change.kind === 'delete') return state.dirty ? 'save' : 'deleted';
  if (change.revision <= (state.revision ?? 0)) return 'ignore';
  return state.dirty ? 'save' : 'replace';
}
