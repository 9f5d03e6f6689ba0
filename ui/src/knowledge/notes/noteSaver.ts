// The saving of one open note: its autosave engine over the notes commands (through the note cache),
// and the draft keeper that mirrors every unsent edit into a local draft, so that a crash, a quit or
// a lost connection never loses text. It also carries out the editor's answer to changes from the
// notes feed: an echo is ignored, a newer version replaces a clean note, and unsent edits are saved
// at once so that the save meets the change and says so.
import { Autosaver, type AutosavePort, type AutosaveState, type Landed } from '../autosave/autosaver';
import { errorText } from '../../core';
import { isTooLongToSave } from '../../editor';
import { logger, shortId } from '../../core';
import type { DraftBook } from './draftBook';
import { decideEditorChange, type EditorDecision } from './editorDecision';
import type { NoteCache } from './noteCache';
import { isEmptyNote, type Note, type NoteChangeEvent, type NoteDraft, type NoteFields } from './types';

export const NOTE_PAUSES_MS = { title: 2000, contentHtml: 500 } as const;
const EMPTY: NoteFields = { title: '', contentHtml: '' };

export interface NoteSaverState extends AutosaveState {
  draftFailed: boolean;
}

export interface NoteSaverOptions {
  noteId: string;
  organizationId: string;
  // The loaded note; null for a note that does not exist yet.
  initial: Note | null;
  // The draft the page opened with.
  recovered?: NoteDraft | null;
  book: DraftBook;
  cache: NoteCache;
  // The editor's content rules, applied to the loaded text.
  normalize?: (html: string) => string;
  // The note now exists on the server.
  onCreated?: (note: Note) => void;
  // A save landed: the note as it is now.
  onSaved?: (note: Note) => void;
  onState?: (state: NoteSaverState) => void;
  // The server's newer version replaces what is shown (title and text).
  onReplaced?: (fields: NoteFields, revision: number) => void;
  // A re-read found the note gone.
  onMissing?: () => void;
  random?: () => number;
  now?: () => Date;
}

// Mirrors the engine's unsent edits into the note's local draft; one write at a time, and a state that
// arrives during a write is taken up when it ends.
export class DraftKeeper {
  private running: Promise<void> | null = null;
  private stale = false;
  mayHaveDraft: boolean;
  failed = false;

  constructor(
    private readonly take: () => NoteDraft | null,
    private readonly book: Pick<DraftBook, 'write' | 'clear'>,
    private readonly noteId: string,
    private readonly onFailed: (failed: boolean) => void,
    openedFromDraft: boolean,
    // False once the person who opened the note is no longer signed in: nothing more is written or
    // cleared, so no draft of one person ever lands among another's.
    private readonly active: () => boolean = () => true,
  ) {
    this.mayHaveDraft = openedFromDraft;
  }

  sync(): void {
    if (!this.active()) return;
    if (this.running) {
      this.stale = true;
      return;
    }
    const run = this.run();
    this.running = run;
    // A state that arrived after the loop's last look is taken up by another round.
    void run.finally(() => {
      if (this.running !== run) return;
      this.running = null;
      if (this.stale) this.sync();
    });
  }

  // Ends once no write or clear is under way.
  async settled(): Promise<void> {
    while (this.running) await this.running;
  }

  private async run(): Promise<void> {
    do {
      this.stale = false;
      if (!this.active()) return;
      const draft = this.take();
      try {
        if (draft) {
          this.mayHaveDraft = true;
          await this.book.write(draft);
        } else if (this.mayHaveDraft) {
          await this.book.clear(this.noteId);
          this.mayHaveDraft = false;
        } else {
          continue;
        }
        this.setFailed(false);
      } catch (reason) {
        logger.warn('[DRAFT] the local draft could not be kept', { id: shortId(this.noteId), error: errorText(reason) });
        this.setFailed(true);
      }
    } while (this.stale);
  }

  private setFailed(failed: boolean): void {
    if (this.failed === failed) return;
    this.failed = failed;
    this.onFailed(failed);
  }
}

export class NoteSaver {
  readonly noteId: string;
  readonly openingText: NoteFields;
  private readonly organizationId: string;
  private readonly engine: Autosaver<NoteFields>;
  private readonly keeper: DraftKeeper;
  private readonly options: NoteSaverOptions;
  private shownRevision: number | null;
  private server: Note | null;
  private heldChange: NoteChangeEvent | null = null;
  private wasSaving = false;
  private disposed = false;
  private releaseHold: (() => void) | null = null;
  // A recovered draft is sent as soon as the editor is bound, not while it is being built.
  private sendRecovered: boolean;

  constructor(options: NoteSaverOptions) {
    this.options = options;
    this.noteId = options.noteId;
    this.organizationId = options.organizationId;
    const normalize = options.normalize ?? ((html: string) => html);
    const initial = options.initial ? { ...options.initial, contentHtml: normalize(options.initial.contentHtml) } : null;
    this.server = initial;
    this.shownRevision = initial?.revision ?? null;
    const recovered = options.recovered
      ? {
          baseRevision: options.recovered.baseRevision,
          fields: { title: options.recovered.title, contentHtml: options.recovered.contentHtml },
        }
      : null;
    const now = options.now ?? (() => new Date());
    const generation = options.book.generation;
    this.keeper = new DraftKeeper(
      () => {
        const unsent = this.engine.unsent();
        if (!unsent) return null;
        const draft: NoteDraft = {
          version: 1,
          noteId: this.noteId,
          organizationId: this.organizationId,
          baseRevision: unsent.baseRevision,
          updatedAt: now().toISOString(),
        };
        if (unsent.fields.title !== undefined) draft.title = unsent.fields.title;
        if (unsent.fields.contentHtml !== undefined) draft.contentHtml = unsent.fields.contentHtml;
        return draft;
      },
      options.book,
      this.noteId,
      () => this.report(),
      Boolean(options.recovered),
      () => options.book.generation === generation,
    );
    this.engine = new Autosaver<NoteFields>({
      port: this.port(),
      initial: initial ? { fields: { title: initial.title, contentHtml: initial.contentHtml }, revision: initial.revision } : null,
      recovered,
      empty: EMPTY,
      debounceMs: NOTE_PAUSES_MS,
      isEmpty: isEmptyNote,
      isTooLong: (fields) => isTooLongToSave(fields.contentHtml),
      onChange: () => this.changed(),
      onSaved: (landed) => this.landed(landed),
      random: options.random,
    });
    this.openingText = { ...this.engine.values };
    this.sendRecovered = recovered !== null;
  }

  get state(): NoteSaverState {
    return { ...this.engine.state, draftFailed: this.keeper.failed };
  }

  get values(): Readonly<NoteFields> {
    return this.engine.values;
  }

  get draftFailed(): boolean {
    return this.keeper.failed;
  }

  setTitle(title: string): void {
    this.engine.set('title', title);
  }

  setContent(contentHtml: string): void {
    this.engine.set('contentHtml', contentHtml);
  }

  flush(): Promise<void> {
    return this.engine.flush();
  }

  ensureCreated(): Promise<boolean> {
    return this.engine.ensureCreated();
  }

  keepMine(): Promise<void> {
    return this.engine.keepMine();
  }

  adopt(version: { fields: NoteFields; revision: number }): boolean {
    const taken = this.engine.adopt(version);
    if (taken) this.shownRevision = version.revision;
    return taken;
  }

  async discardUnsent(): Promise<void> {
    this.engine.discardUnsent();
    this.keeper.sync();
    await this.keeper.settled();
  }

  isClean(): boolean {
    const { dirty, saving } = this.engine.state;
    return !dirty && !saving;
  }

  // The parts the exit guard and the page's visibility work with (see bindAutosaver).
  // While bound, the editor holds its note, so the draft sweep leaves the note's draft to it.
  resume(): void {
    this.disposed = false;
    this.releaseHold ??= this.options.book.hold(this.noteId);
    this.engine.resume();
    if (this.sendRecovered) {
      this.sendRecovered = false;
      void this.engine.flush();
    }
  }

  flushOnExit(): void {
    this.engine.flushOnExit();
  }

  // The last save may still be under way: the note stays held until it and the draft's clear settled,
  // so that the sweep never takes up a draft that this save is about to make obsolete.
  dispose(): void {
    this.disposed = true;
    this.engine.dispose();
    const release = this.releaseHold;
    this.releaseHold = null;
    if (!release) return;
    void Promise.resolve(this.options.cache.saving(this.noteId))
      .then(() => this.keeper.settled())
      .finally(release);
  }

  // The editor's answer to one event of the notes feed.
  onFeed(event: NoteChangeEvent): EditorDecision | 'reread' | 'ignore' {
    if (this.disposed) return 'ignore';
    if (event.type === 'resync') {
      if (!this.isClean() || this.engine.state.revision === null) return 'ignore';
      void this.reread();
      return 'reread';
    }
    const decision = decideEditorChange(this.noteId, event.change, this.engine.state);
    switch (decision) {
      case 'hold':
        this.heldChange = event;
        break;
      case 'save':
        void this.engine.flush();
        break;
      case 'deleted':
      case 'replace':
        void this.reread();
        break;
      case 'ignore':
        break;
    }
    return decision;
  }

  // Reads the note again; a newer version replaces what is shown, but only while the person has
  // nothing unsent.
  async reread(): Promise<void> {
    let note: Note | null;
    try {
      note = await this.options.cache.get(this.noteId);
    } catch (reason) {
      logger.warn('[NOTES-RT] the note could not be read again', { id: shortId(this.noteId), error: errorText(reason) });
      return;
    }
    if (this.disposed) return;
    if (!note) {
      if (this.isClean()) this.options.onMissing?.();
      return;
    }
    const engineRevision = this.engine.state.revision ?? 0;
    if (note.revision <= (this.shownRevision ?? 0) || note.revision <= engineRevision) return;
    this.take(note);
  }

  // "Load the newer version": the person's text was copied away first; it is dropped (with its draft)
  // and the server's version shown instead. False when the note could not be read or is gone.
  async loadNewer(): Promise<boolean> {
    await this.discardUnsent();
    let note: Note | null;
    try {
      note = await this.options.cache.get(this.noteId);
    } catch {
      return false;
    }
    if (!note) {
      this.options.onMissing?.();
      return false;
    }
    return !this.disposed && this.take(note);
  }

  // Shows the server's version, while the person has nothing unsent.
  private take(note: Note): boolean {
    const normalize = this.options.normalize ?? ((html: string) => html);
    const fields = { title: note.title, contentHtml: normalize(note.contentHtml) };
    if (!this.adopt({ fields, revision: note.revision })) return false;
    this.server = { ...note, contentHtml: fields.contentHtml };
    this.options.onReplaced?.(fields, note.revision);
    return true;
  }

  private port(): AutosavePort<NoteFields> {
    const { cache } = this.options;
    return {
      create: async (fields) => {
        const note = await cache.create({ id: this.noteId, organizationId: this.organizationId, ...fields });
        this.server = note;
        this.options.onCreated?.(note);
        return { revision: note.revision, updatedAt: note.updatedAt };
      },
      update: ({ expectedRevision, fields }) => cache.update(this.noteId, { expectedRevision, ...fields }),
      get: async () => {
        const note = await cache.get(this.noteId);
        return note ? { title: note.title, contentHtml: note.contentHtml, revision: note.revision, updatedAt: note.updatedAt } : null;
      },
    };
  }

  private landed(landed: Landed<NoteFields>): void {
    this.shownRevision = Math.max(this.shownRevision ?? 0, landed.revision);
    const base = this.server;
    const note: Note = {
      id: this.noteId,
      organizationId: base?.organizationId ?? this.organizationId,
      createdAt: base?.createdAt ?? landed.updatedAt,
      ...landed.fields,
      revision: landed.revision,
      updatedAt: landed.updatedAt,
    };
    this.server = note;
    this.options.onSaved?.(note);
    this.keeper.sync();
  }

  private changed(): void {
    this.keeper.sync();
    const saving = this.engine.state.saving;
    if (this.wasSaving && !saving && this.heldChange) {
      const held = this.heldChange;
      this.heldChange = null;
      this.onFeed(held);
    }
    this.wasSaving = saving;
    this.report();
  }

  private report(): void {
    if (!this.disposed) this.options.onState?.(this.state);
  }
}
