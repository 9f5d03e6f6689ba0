// The page's one draft book, note cache and change feed, which live as long as the window; the book
// and the cache follow the signed-in person. The sign-out check reaches the draft sweep through here.
import { nativeDrafts } from './commands';
import { DraftBook } from './draftBook';
import { NoteCache } from './noteCache';
import { startNotesChangeFeed, type NotesChangeFeed } from './changeFeed';
import { sweepDrafts, type SweepResult } from './sweep';
import type { Note } from './types';

export const book = new DraftBook();
export const noteCache = new NoteCache();

let feed: NotesChangeFeed | null = null;

// Started on first use, so that a page without notes views never listens.
export function notesChangeFeed(): NotesChangeFeed {
  feed ??= startNotesChangeFeed();
  return feed;
}

// Where the notes list hears of notes that the sweep sent.
const savedHandlers = new Set<(note: Note) => void>();

export function onSweptNoteSaved(handler: (note: Note) => void): () => void {
  savedHandlers.add(handler);
  return () => {
    savedHandlers.delete(handler);
  };
}

let signInSweep: { person: string; run: Promise<SweepResult> } | null = null;

// The person changed (or signed out): the previous person's drafts and notes are forgotten.
export function followPerson(userId: string | null): void {
  if (userId === book.person) return;
  book.forUser(userId);
  noteCache.clear();
  signInSweep = null;
}

// One sweep per sign-in of a person, however often the views ask for it.
export function sweepAtSignIn(userId: string): Promise<SweepResult> {
  if (signInSweep?.person !== userId) signInSweep = { person: userId, run: runDraftSweep() };
  return signInSweep.run;
}

export function runDraftSweep(): Promise<SweepResult> {
  return sweepDrafts({
    book,
    cache: noteCache,
    drafts: nativeDrafts,
    noteSaved: (note) => {
      for (const handler of [...savedHandlers]) handler(note);
    },
  });
}

// The sign-out check: open notes were flushed before; now the drafts no editor holds are sent.
export async function sendUnsentDrafts(): Promise<void> {
  await runDraftSweep();
}

export async function countUnsentDrafts(): Promise<number> {
  return (await nativeDrafts.list()).length;
}
