// An in-memory notes service and draft store for the tests: notes with revisions, scripted failures
// per command, and every call recorded.
import { NoteSaveError, type AutosaveKind } from '../knowledge/autosave/errors';
import type { DraftCommands, NoteCommands } from '../knowledge/notes/commands';
import type { Note, NoteDraft, NotesPage } from '../knowledge/notes/types';

type Op = 'list' | 'get' | 'create' | 'update' | 'remove' | 'draftWrite' | 'draftList' | 'draftClear';

export function note(id: string, revision: number, title = `Title ${id}`, contentHtml = `<p>${id}</p>`, organizationId = 'org-1'): Note {
  return {
    id,
    organizationId,
    title,
    contentHtml,
    revision,
    updatedAt: `2026-01-01T00:00:${String(revision).padStart(2, '0')}Z`,
    createdAt: '2026-01-01T00:00:00Z',
  };
}

export function draft(
  noteId: string,
  baseRevision: number | null,
  fields: Partial<Pick<NoteDraft, 'title' | 'contentHtml'>> = { contentHtml: '<p>mine</p>' },
): NoteDraft {
  return { version: 1, noteId, organizationId: 'org-1', baseRevision, ...fields, updatedAt: '2026-01-02T00:00:00Z' };
}

export function notesServer(start: Note[] = [], drafts: NoteDraft[] = []) {
  const notes = new Map(start.map((n) => [n.id, { ...n }]));
  const disk = new Map(drafts.map((d) => [d.noteId, d]));
  const calls: { op: Op; arg: unknown }[] = [];
  const failures: { op: Op; failure: unknown; id?: string }[] = [];
  let clock = 100;
  // What every list request answers.
  const listing: { page: NotesPage } = { page: { notes: [], nextCursor: null } };

  const run = async <T>(op: Op, arg: unknown, work: () => T, id?: string): Promise<T> => {
    calls.push({ op, arg });
    await Promise.resolve();
    const at = failures.findIndex((f) => f.op === op && (f.id === undefined || f.id === id));
    if (at >= 0) throw failures.splice(at, 1)[0].failure;
    return work();
  };
  const kind = (k: AutosaveKind) => new NoteSaveError(k);

  const commands: NoteCommands = {
    list: (organizationId, query, cursor) => run('list', { organizationId, query, cursor }, () => structuredClone(listing.page)),
    get: (id) => run('get', id, () => (notes.has(id) ? { ...notes.get(id)! } : null), id),
    create: (n) =>
      run(
        'create',
        n,
        () => {
          const made: Note = { ...n, revision: 1, updatedAt: `t${++clock}`, createdAt: `t${clock}` };
          notes.set(n.id, made);
          return { ...made };
        },
        n.id,
      ),
    update: (id, patch) =>
      run(
        'update',
        { id, patch },
        () => {
          const current = notes.get(id);
          if (!current) throw kind('not_found');
          if (current.revision !== patch.expectedRevision) throw kind('conflict');
          const { expectedRevision: _, ...fields } = patch;
          const next = { ...current, ...fields, revision: current.revision + 1, updatedAt: `t${++clock}` };
          notes.set(id, next);
          return { revision: next.revision, updatedAt: next.updatedAt };
        },
        id,
      ),
    remove: (id) =>
      run(
        'remove',
        id,
        () => {
          if (!notes.delete(id)) throw kind('not_found');
        },
        id,
      ),
  };
  const store: DraftCommands = {
    write: (d) => run('draftWrite', d, () => void disk.set(d.noteId, d), d.noteId),
    read: async (id) => disk.get(id) ?? null,
    list: () => run('draftList', undefined, () => [...disk.values()]),
    clear: (id) => run('draftClear', id, () => void disk.delete(id), id),
  };
  return {
    commands,
    store,
    calls,
    ops: () => calls.map((c) => c.op),
    sent: (op: Op) => calls.filter((c) => c.op === op).map((c) => c.arg),
    notes,
    disk,
    listing,
    fail: (op: Op, failure: unknown, id?: string) => failures.push({ op, failure, id }),
    failWith: (op: Op, k: AutosaveKind, id?: string) => failures.push({ op, failure: kind(k), id }),
  };
}
