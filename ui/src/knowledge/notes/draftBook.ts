// The book of the signed-in person's note drafts: what the native store lists, kept in memory and
// kept current by this page's own writes and clears, plus the holds that keep an open editor and the
// draft sweep from sending the same draft. A change of person forgets everything and raises the
// generation, so that an answer meant for the previous person changes nothing.
import { errorText } from '../../core';
import { logger } from '../../core';
import { nativeDrafts, type DraftCommands } from './commands';
import type { NoteDraft } from './types';

export type Peeked = 'not-loaded' | NoteDraft | null;

export class DraftBook {
  private drafts: Map<string, NoteDraft> | null = null;
  private incomplete = false;
  private userId: string | null = null;
  private gen = 0;
  private loading: Promise<void> | null = null;
  // Writes (a draft) and clears (null) made while a listing is under way, laid over its result.
  private changedDuringLoad: Map<string, NoteDraft | null> | null = null;
  private readonly editorHolds = new Map<string, number>();
  private readonly sweepHolds = new Set<string>();
  private readonly listeners = new Set<() => void>();

  constructor(private readonly store: DraftCommands = nativeDrafts) {}

  get generation(): number {
    return this.gen;
  }

  get person(): string | null {
    return this.userId;
  }

  get loaded(): boolean {
    return this.drafts !== null;
  }

  get isIncomplete(): boolean {
    return this.incomplete;
  }

  forUser(userId: string | null): void {
    if (userId === this.userId) return;
    this.userId = userId;
    this.gen += 1;
    this.drafts = null;
    this.incomplete = false;
    this.loading = null;
    this.changedDuringLoad = null;
    this.tell();
  }

  load(): Promise<void> {
    if (this.userId === null || (this.drafts !== null && !this.incomplete)) return Promise.resolve();
    if (this.loading) return this.loading;
    const mine = this.gen;
    const changed = new Map<string, NoteDraft | null>();
    this.changedDuringLoad = changed;
    const run = (async () => {
      let listed: NoteDraft[] | null = null;
      try {
        listed = await this.store.list();
      } catch (reason) {
        if (mine === this.gen) logger.warn('[DRAFT] the draft list could not be read', { error: errorText(reason) });
      }
      if (mine !== this.gen) return;
      const next = listed ? new Map(listed.map((d) => [d.noteId, d])) : new Map(this.drafts ?? []);
      for (const [noteId, draft] of changed) {
        if (draft) next.set(noteId, draft);
        else next.delete(noteId);
      }
      this.drafts = next;
      this.incomplete = listed === null;
      this.loading = null;
      this.changedDuringLoad = null;
      this.tell();
    })();
    this.loading = run;
    return run;
  }

  async write(draft: NoteDraft): Promise<void> {
    this.note(draft.noteId, draft);
    await this.store.write(draft);
  }

  async clear(noteId: string): Promise<void> {
    this.note(noteId, null);
    await this.store.clear(noteId);
  }

  peek(noteId: string): Peeked {
    if (this.drafts === null) return 'not-loaded';
    return this.drafts.get(noteId) ?? null;
  }

  // An open editor holds its note; the function given back releases this hold (once).
  hold(noteId: string): () => void {
    this.editorHolds.set(noteId, (this.editorHolds.get(noteId) ?? 0) + 1);
    let released = false;
    return () => {
      if (released) return;
      released = true;
      const left = (this.editorHolds.get(noteId) ?? 1) - 1;
      if (left > 0) this.editorHolds.set(noteId, left);
      else this.editorHolds.delete(noteId);
    };
  }

  // The sweep's claim on a note: refused while an editor or another sweep holds it.
  claimForSweep(noteId: string): (() => void) | null {
    if (this.editorHolds.has(noteId) || this.sweepHolds.has(noteId)) return null;
    this.sweepHolds.add(noteId);
    this.tell();
    let released = false;
    return () => {
      if (released) return;
      released = true;
      this.sweepHolds.delete(noteId);
      this.tell();
    };
  }

  isSwept(noteId: string): boolean {
    return this.sweepHolds.has(noteId);
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  private note(noteId: string, draft: NoteDraft | null): void {
    this.changedDuringLoad?.set(noteId, draft);
    if (this.drafts === null) return;
    if (draft) this.drafts.set(noteId, draft);
    else this.drafts.delete(noteId);
  }

  private tell(): void {
    for (const listener of [...this.listeners]) {
      try {
        listener();
      } catch (reason) {
        logger.error('[DRAFT] a listener of the draft book failed', { error: errorText(reason) });
      }
    }
  }
}
