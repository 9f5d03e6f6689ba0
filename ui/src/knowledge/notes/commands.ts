// The native notes and drafts commands. A failing notes command rejects with a NoteSaveError of the
// kind its error body names, so every caller reads one kind of failure.
import { invoke } from '../../core';
import { NoteSaveError, noteFailureKind } from '../autosave/errors';
import type { Note, NoteDraft, NotesPage } from './types';

export interface NotePatch {
  expectedRevision: number;
  title?: string;
  contentHtml?: string;
}

export interface NewNote {
  id: string;
  organizationId: string;
  title: string;
  contentHtml: string;
}

export interface SavedRevision {
  revision: number;
  updatedAt: string;
}

export interface NoteCommands {
  list(organizationId: string, query: string | null, cursor: string | null): Promise<NotesPage>;
  get(id: string): Promise<Note | null>;
  create(note: NewNote): Promise<Note>;
  update(id: string, patch: NotePatch): Promise<SavedRevision>;
  remove(id: string): Promise<void>;
}

export interface DraftCommands {
  write(draft: NoteDraft): Promise<void>;
  read(noteId: string): Promise<NoteDraft | null>;
  list(): Promise<NoteDraft[]>;
  clear(noteId: string): Promise<void>;
}

async function classified<T>(call: Promise<T>): Promise<T> {
  try {
    return await call;
  } catch (reason) {
    throw new NoteSaveError(noteFailureKind(reason), typeof reason === 'string' ? reason : undefined);
  }
}

export const nativeNotes: NoteCommands = {
  list: (organizationId, query, cursor) =>
    classified(invoke<NotesPage>('notes_list', { organizationId, query, cursor })).then((page) => ({
      notes: Array.isArray(page?.notes) ? page.notes : [],
      nextCursor: page?.nextCursor ?? null,
    })),
  get: (id) => classified(invoke<Note | null>('notes_get', { id })).then((note) => note ?? null),
  create: (note) => classified(invoke<Note>('notes_create', { note })),
  update: (id, patch) => classified(invoke<SavedRevision>('notes_update', { id, patch })),
  remove: (id) => classified(invoke<void>('notes_remove', { id })).then(() => undefined),
};

export const nativeDrafts: DraftCommands = {
  write: (draft) => invoke<void>('note_draft_write', { draft }).then(() => undefined),
  read: (noteId) => invoke<NoteDraft | null>('note_draft_read', { noteId }).then((d) => d ?? null),
  list: () => invoke<NoteDraft[]>('note_draft_list').then((list) => (Array.isArray(list) ? list : [])),
  clear: (noteId) => invoke<void>('note_draft_clear', { noteId }).then(() => undefined),
};
