// The notes read lately (at most 20, the least recently used dropped first) and the saves of each note
// under way, so that a page about to read a note can first wait for a save of that same note and
// never shows an older revision than the one just written.
import { nativeNotes, type NewNote, type NoteCommands, type NotePatch, type SavedRevision } from './commands';
import type { Note } from './types';

export const NOTE_CACHE_SIZE = 20;

export class NoteCache {
  private readonly entries = new Map<string, Note>();
  private readonly underWay = new Map<string, Set<Promise<unknown>>>();

  constructor(private readonly notes: NoteCommands = nativeNotes) {}

  async get(id: string): Promise<Note | null> {
    const note = await this.notes.get(id);
    if (!note) {
      this.entries.delete(id);
      return null;
    }
    const cached = this.entries.get(id);
    if (!cached || cached.revision <= note.revision) this.put(note);
    return note;
  }

  create(note: NewNote): Promise<Note> {
    return this.track(
      note.id,
      this.notes.create(note).then((created) => {
        this.put(created);
        return created;
      }),
    );
  }

  update(id: string, patch: NotePatch): Promise<SavedRevision> {
    return this.track(
      id,
      this.notes.update(id, patch).then((saved) => {
        const cached = this.entries.get(id);
        if (cached) {
          const merged: Note = { ...cached, revision: saved.revision, updatedAt: saved.updatedAt };
          if (patch.title !== undefined) merged.title = patch.title;
          if (patch.contentHtml !== undefined) merged.contentHtml = patch.contentHtml;
          this.put(merged);
        }
        return saved;
      }),
    );
  }

  remove(id: string): void {
    this.entries.delete(id);
  }

  peek(id: string): Note | null {
    const cached = this.entries.get(id);
    if (!cached) return null;
    this.put(cached);
    return cached;
  }

  // A wait that ends once every create and update of the note under way has settled, including those
  // that start meanwhile; null when none is under way.
  saving(id: string): Promise<void> | null {
    if (!this.underWay.get(id)?.size) return null;
    const wait = async (): Promise<void> => {
      for (;;) {
        const pending = this.underWay.get(id);
        if (!pending?.size) return;
        await Promise.allSettled([...pending]);
      }
    };
    return wait();
  }

  clear(): void {
    this.entries.clear();
  }

  private put(note: Note): void {
    this.entries.delete(note.id);
    this.entries.set(note.id, note);
    while (this.entries.size > NOTE_CACHE_SIZE) {
      const oldest = this.entries.keys().next().value as string;
      this.entries.delete(oldest);
    }
  }

  private track<T>(id: string, request: Promise<T>): Promise<T> {
    let pending = this.underWay.get(id);
    if (!pending) {
      pending = new Set();
      this.underWay.set(id, pending);
    }
    const set = pending;
    set.add(request);
    const done = () => {
      set.delete(request);
      if (set.size === 0 && this.underWay.get(id) === set) this.underWay.delete(id);
    };
    request.then(done, done);
    return request;
  }
}
