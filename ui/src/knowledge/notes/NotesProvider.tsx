// The notes of the active organisation shared by every notes view, the change feed that keeps them
// and open notes current, and the draft sweep at each sign-in whose outcome the restored-drafts notice
// shows. The draft book and the note cache follow the signed-in person from here.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { failureKind } from '../autosave/errors';
import { errorText } from '../../core';
import { logger, shortId } from '../../core';
import { useAuth, useOrg } from '../../state';
import { nativeNotes, type NoteCommands } from './commands';
import type { NotesChangeFeed } from './changeFeed';
import { appendPage, mergeRefresh, removeSummary, upsertSummary } from './listState';
import { followPerson, noteCache, notesChangeFeed, onSweptNoteSaved, sweepAtSignIn } from './runtime';
import type { SweepResult } from './sweep';
import { summaryOf, type Note, type NoteChange, type NoteSummary, type NotesPage } from './types';

export type NotesStatus = 'loading' | 'ready' | 'error';

export interface TitleEditor {
  focusAndSelect(): void;
}

export interface NotesContextValue {
  notes: readonly NoteSummary[];
  status: NotesStatus;
  hasMore: boolean;
  isLoadingMore: boolean;
  loadMoreFailed: boolean;
  deletedIds: ReadonlySet<string>;
  loadMore(): Promise<void>;
  reload(): Promise<void>;
  // The active organisation's notes that match the query.
  search(query: string): Promise<NoteSummary[]>;
  // One page of the notes matching the query; the answer's cursor asks for the next.
  searchPage(query: string, cursor: string | null): Promise<NotesPage>;
  noteSaved(note: Note): void;
  onNoteSaved(listener: (summary: NoteSummary) => void): () => void;
  noteRemoved(id: string): void;
  deleteNote(id: string): Promise<void>;
  renameNote(id: string, title: string): Promise<void>;
  registerTitleEditor(noteId: string, editor: TitleEditor): () => void;
  editOpenTitle(noteId: string): boolean;
  changes: NotesChangeFeed;
  applyRemoteChange(change: NoteChange): void;
  refreshQuietly(): Promise<void>;
  // The sign-in sweep's outcome for the restored-drafts notice, until dismissed.
  restored: SweepResult | null;
  dismissRestored(): void;
}

const NotesContext = createContext<NotesContextValue | null>(null);

export function useNotes(): NotesContextValue {
  const value = useContext(NotesContext);
  if (!value) throw new Error('useNotes must be used inside <NotesProvider>');
  return value;
}

interface ListState {
  notes: readonly NoteSummary[];
  status: NotesStatus;
  nextCursor: string | null;
  isLoadingMore: boolean;
  loadMoreFailed: boolean;
}

const FIRST: ListState = { notes: [], status: 'loading', nextCursor: null, isLoadingMore: false, loadMoreFailed: false };

export interface NotesProviderProps {
  children: ReactNode;
  // The notes commands; the tests give their own.
  commands?: NoteCommands;
  feed?: NotesChangeFeed;
}

export function NotesProvider({ children, commands = nativeNotes, feed }: NotesProviderProps) {
  const { state: auth } = useAuth();
  const { state: orgs } = useOrg();
  const userId = auth.user?.id ?? null;
  const organizationId = orgs.activeOrg?.id ?? null;
  const changes = useMemo(() => feed ?? notesChangeFeed(), [feed]);

  const [list, setList] = useState<ListState>(FIRST);
  const listRef = useRef(list);
  listRef.current = list;
  const [deletedIds, setDeletedIds] = useState<ReadonlySet<string>>(new Set());
  const deletedRef = useRef(deletedIds);
  deletedRef.current = deletedIds;
  const orgRef = useRef(organizationId);
  orgRef.current = organizationId;
  // Answers for an organisation that is no longer active are dropped.
  const readCount = useRef(0);
  const loadingMore = useRef(false);
  const refreshing = useRef(new Set<string>());
  const savedListeners = useRef(new Set<(summary: NoteSummary) => void>());
  const titleEditors = useRef(new Map<string, TitleEditor>());
  const [restored, setRestored] = useState<SweepResult | null>(null);

  // The person: the book and the cache follow; one sweep per sign-in.
  useEffect(() => {
    followPerson(userId);
    setRestored(null);
    if (!userId) return;
    let current = true;
    void sweepAtSignIn(userId).then((result) => {
      if (current && (result.sent.length > 0 || result.conflicts.length > 0)) setRestored(result);
    });
    return () => {
      current = false;
    };
  }, [userId]);

  const readFirstPage = useCallback(async () => {
    const mine = ++readCount.current;
    const org = orgRef.current;
    if (!org) {
      setList({ ...FIRST, status: 'ready' });
      return;
    }
    setList((l) => ({ ...l, status: l.notes.length > 0 ? l.status : 'loading' }));
    try {
      const page = await commands.list(org, null, null);
      if (mine !== readCount.current) return;
      setList({
        notes: page.notes.filter((s) => !deletedRef.current.has(s.id)),
        status: 'ready',
        nextCursor: page.nextCursor,
        isLoadingMore: false,
        loadMoreFailed: false,
      });
    } catch (reason) {
      if (mine !== readCount.current) return;
      logger.warn('[NOTES] the notes could not be loaded', { error: errorText(reason) });
      setList((l) => ({ ...l, status: 'error' }));
    }
  }, [commands]);

  useEffect(() => {
    setDeletedIds(new Set());
    deletedRef.current = new Set();
    setList(FIRST);
    loadingMore.current = false;
    if (!userId) return;
    void readFirstPage();
  }, [organizationId, userId, readFirstPage]);

  const loadMore = useCallback(async () => {
    const { nextCursor } = listRef.current;
    const org = orgRef.current;
    if (!nextCursor || !org || loadingMore.current) return;
    loadingMore.current = true;
    const mine = readCount.current;
    setList((l) => ({ ...l, isLoadingMore: true, loadMoreFailed: false }));
    try {
      const page = await commands.list(org, null, nextCursor);
      if (mine !== readCount.current) return;
      setList((l) => ({
        ...l,
        notes: appendPage(l.notes, page, deletedRef.current),
        nextCursor: page.nextCursor,
        isLoadingMore: false,
      }));
    } catch (reason) {
      if (mine !== readCount.current) return;
      logger.warn('[NOTES] the next page could not be loaded', { error: errorText(reason) });
      setList((l) => ({ ...l, isLoadingMore: false, loadMoreFailed: true }));
    } finally {
      if (mine === readCount.current) loadingMore.current = false;
    }
  }, [commands]);

  const upsert = useCallback((summary: NoteSummary, org: string) => {
    const scope = { organizationId: orgRef.current, deletedIds: deletedRef.current };
    setList((l) => {
      const notes = upsertSummary(l.notes, summary, org, scope);
      return notes === l.notes ? l : { ...l, notes };
    });
  }, []);

  const noteSaved = useCallback(
    (note: Note) => {
      const summary = summaryOf(note);
      upsert(summary, note.organizationId);
      for (const listener of [...savedListeners.current]) {
        try {
          listener(summary);
        } catch (reason) {
          logger.error('[NOTES] a listener of saved notes failed', { error: errorText(reason) });
        }
      }
    },
    [upsert],
  );

  useEffect(() => onSweptNoteSaved(noteSaved), [noteSaved]);

  const onNoteSaved = useCallback((listener: (summary: NoteSummary) => void) => {
    savedListeners.current.add(listener);
    return () => {
      savedListeners.current.delete(listener);
    };
  }, []);

  const noteRemoved = useCallback((id: string) => {
    noteCache.remove(id);
    const next = new Set(deletedRef.current);
    next.add(id);
    deletedRef.current = next;
    setDeletedIds(next);
    setList((l) => {
      const notes = removeSummary(l.notes, id);
      return notes === l.notes ? l : { ...l, notes };
    });
  }, []);

  const deleteNote = useCallback(
    async (id: string) => {
      try {
        await commands.remove(id);
      } catch (reason) {
        if (failureKind(reason) !== 'not_found') throw reason;
      }
      noteRemoved(id);
    },
    [commands, noteRemoved],
  );

  const renameNote = useCallback(
    async (id: string, title: string) => {
      const attempt = async (): Promise<Note | null> => {
        const note = await commands.get(id);
        if (!note) return null;
        const saved = await commands.update(id, { expectedRevision: note.revision, title });
        return { ...note, title, revision: saved.revision, updatedAt: saved.updatedAt };
      };
      let renamed: Note | null;
      try {
        try {
          renamed = await attempt();
        } catch (reason) {
          if (failureKind(reason) !== 'conflict') throw reason;
          renamed = await attempt();
        }
      } catch (reason) {
        if (failureKind(reason) !== 'not_found') throw reason;
        renamed = null;
      }
      if (renamed) noteSaved(renamed);
      else noteRemoved(id);
    },
    [commands, noteSaved, noteRemoved],
  );

  const registerTitleEditor = useCallback((noteId: string, editor: TitleEditor) => {
    titleEditors.current.set(noteId, editor);
    return () => {
      if (titleEditors.current.get(noteId) === editor) titleEditors.current.delete(noteId);
    };
  }, []);

  const editOpenTitle = useCallback((noteId: string) => {
    const editor = titleEditors.current.get(noteId);
    if (!editor) return false;
    editor.focusAndSelect();
    return true;
  }, []);

  const applyRemoteChange = useCallback(
    (change: NoteChange) => {
      if (change.kind === 'delete') {
        noteRemoved(change.id);
        return;
      }
      upsert(summaryOf({ ...change, createdAt: change.updatedAt }), change.organizationId);
    },
    [noteRemoved, upsert],
  );

  const refreshQuietly = useCallback(async () => {
    const org = orgRef.current;
    if (!org || refreshing.current.has(org)) return;
    refreshing.current.add(org);
    const mine = readCount.current;
    try {
      const page = await commands.list(org, null, null);
      if (mine !== readCount.current || orgRef.current !== org) return;
      setList((l) => {
        const merged = mergeRefresh(l.notes, l.nextCursor, page, deletedRef.current);
        return { ...l, notes: merged.notes, nextCursor: merged.nextCursor, status: 'ready' };
      });
    } catch (reason) {
      logger.warn('[NOTES-RT] the quiet refresh failed', { org: shortId(org), error: errorText(reason) });
    } finally {
      refreshing.current.delete(org);
    }
  }, [commands]);

  useEffect(
    () =>
      changes.subscribe((event) => {
        if (event.type === 'resync') void refreshQuietly();
        else applyRemoteChange(event.change);
      }),
    [changes, refreshQuietly, applyRemoteChange],
  );

  const dismissRestored = useCallback(() => setRestored(null), []);

  const searchPage = useCallback(
    async (query: string, cursor: string | null): Promise<NotesPage> => {
      const org = orgRef.current;
      if (!org) return { notes: [], nextCursor: null };
      return commands.list(org, query, cursor);
    },
    [commands],
  );
  const search = useCallback(async (query: string) => (await searchPage(query, null)).notes, [searchPage]);

  const value = useMemo<NotesContextValue>(
    () => ({
      notes: list.notes,
      status: list.status,
      hasMore: list.nextCursor !== null,
      isLoadingMore: list.isLoadingMore,
      loadMoreFailed: list.loadMoreFailed,
      deletedIds,
      loadMore,
      reload: readFirstPage,
      search,
      searchPage,
      noteSaved,
      onNoteSaved,
      noteRemoved,
      deleteNote,
      renameNote,
      registerTitleEditor,
      editOpenTitle,
      changes,
      applyRemoteChange,
      refreshQuietly,
      restored,
      dismissRestored,
    }),
    [
      list,
      deletedIds,
      loadMore,
      readFirstPage,
      search,
      searchPage,
      noteSaved,
      onNoteSaved,
      noteRemoved,
      deleteNote,
      renameNote,
      registerTitleEditor,
      editOpenTitle,
      changes,
      applyRemoteChange,
      refreshQuietly,
      restored,
      dismissRestored,
    ],
  );

  return <NotesContext.Provider value={value}>{children}</NotesContext.Provider>;
}
