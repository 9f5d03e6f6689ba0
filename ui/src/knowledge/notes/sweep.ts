// The draft sweep: sends the signed-in person's drafts that no editor has open, at sign-in and while
// signing out. Each draft is judged against the server like the note page judges it; a note changed
// elsewhere meanwhile stays a draft for the person to decide on, and an expired session stops the sweep
// with every remaining draft kept for the next sign-in. A draft whose text is too long to save is kept
// as it is, for its editor, where the person can shorten it.
import { failureKind } from '../autosave/errors';
import { errorText } from '../../core';
import { isTooLongToSave } from '../../editor';
import { logger, shortId } from '../../core';
import type { DraftCommands } from './commands';
import { judgeDraft } from './decision';
import type { DraftBook } from './draftBook';
import type { NoteCache } from './noteCache';
import type { Note, NoteDraft } from './types';

export type SweepOutcome = 'sent' | 'conflict' | 'kept' | 'stop';

export interface SweepResult {
  sent: string[];
  conflicts: string[];
  kept: string[];
  skipped: string[];
}

export interface SweepDeps {
  book: DraftBook;
  cache: NoteCache;
  drafts: Pick<DraftCommands, 'list' | 'read'>;
  noteSaved?: (note: Note) => void;
}

async function sendOne(draft: NoteDraft, deps: SweepDeps): Promise<SweepOutcome> {
  if (draft.contentHtml !== undefined && isTooLongToSave(draft.contentHtml)) return 'kept';
  let server: Note | null | 'unreadable';
  try {
    server = await deps.cache.get(draft.noteId);
  } catch (reason) {
    if (failureKind(reason) === 'unauthorized') return 'stop';
    server = 'unreadable';
  }
  const decision = judgeDraft(server, draft);
  try {
    if (decision === 'apply' && server !== null && server !== 'unreadable') {
      const patch: { expectedRevision: number; title?: string; contentHtml?: string } = {
        expectedRevision: server.revision,
      };
      if (draft.title !== undefined) patch.title = draft.title;
      if (draft.contentHtml !== undefined) patch.contentHtml = draft.contentHtml;
      const saved = await deps.cache.update(draft.noteId, patch);
      await clearSent(draft, deps);
      deps.noteSaved?.({ ...server, ...patch, revision: saved.revision, updatedAt: saved.updatedAt });
      return 'sent';
    }
    if (decision === 'create') {
      const created = await deps.cache.create({
        id: draft.noteId,
        organizationId: draft.organizationId,
        title: draft.title ?? '',
        contentHtml: draft.contentHtml ?? '',
      });
      await clearSent(draft, deps);
      deps.noteSaved?.(created);
      return 'sent';
    }
  } catch (reason) {
    const kind = failureKind(reason);
    if (kind === 'unauthorized') return 'stop';
    return kind === 'conflict' ? 'conflict' : 'kept';
  }
  return decision === 'conflict' ? 'conflict' : 'kept';
}

// The text reached the server; a draft that cannot be cleared only costs a conflict at the next sweep.
async function clearSent(draft: NoteDraft, deps: SweepDeps): Promise<void> {
  try {
    await deps.book.clear(draft.noteId);
  } catch (reason) {
    logger.warn('[DRAFT] sweep: a sent draft could not be cleared', { id: shortId(draft.noteId), error: errorText(reason) });
  }
}

export async function sweepDrafts(deps: SweepDeps): Promise<SweepResult> {
  const result: SweepResult = { sent: [], conflicts: [], kept: [], skipped: [] };
  const generation = deps.book.generation;
  let drafts: NoteDraft[];
  try {
    drafts = await deps.drafts.list();
  } catch {
    logger.warn('[DRAFT] sweep: the draft list could not be read');
    return result;
  }
  for (let i = 0; i < drafts.length; i++) {
    const draft = drafts[i];
    // Another person signed in meanwhile: the rest of this list is not theirs to send.
    if (deps.book.generation !== generation) {
      result.kept.push(...drafts.slice(i).map((d) => d.noteId));
      break;
    }
    const release = deps.book.claimForSweep(draft.noteId);
    if (!release) {
      logger.info('[DRAFT] sweep: skipped, open in an editor', { id: shortId(draft.noteId) });
      result.skipped.push(draft.noteId);
      continue;
    }
    // The list may be older than the claim: an editor, or another sweep, may have sent or changed the
    // draft meanwhile. What is sent is the draft as it is now.
    let outcome: SweepOutcome | 'gone';
    try {
      let current: NoteDraft | null;
      try {
        current = await deps.drafts.read(draft.noteId);
      } catch {
        current = draft;
      }
      outcome = current ? await sendOne(current, deps) : 'gone';
    } finally {
      release();
    }
    if (outcome === 'gone') continue;
    logger.info(`[DRAFT] sweep: ${outcome}`, { id: shortId(draft.noteId) });
    if (outcome === 'stop') {
      result.kept.push(...drafts.slice(i).map((d) => d.noteId));
      logger.warn('[DRAFT] sweep: stopped, the session expired; every draft is kept');
      break;
    }
    if (outcome === 'sent') result.sent.push(draft.noteId);
    else if (outcome === 'conflict') result.conflicts.push(draft.noteId);
    else result.kept.push(draft.noteId);
  }
  return result;
}
