// The notes page (`/notes`, with search) and the compact notes list of the sidebar: the notes by the
// day of their last change, each row with its actions (rename, delete).
import { MoreHorizontal, Plus } from 'lucide-react';
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { useLocation, useNavigate } from 'react-router-dom';
import { errorText } from '../../core';
import { logger, shortId } from '../../core';
import { t } from '../../i18n';
import { dockedItem, pageItem } from '../../hubItems';
import { buttonClass, dangerClass, Dialog, DialogError, inputClass, primaryClass } from '../../organizations';
import { changeTimeOf, changeTimeText, displayTitleOf, GROUP_TEXT, groupNotes } from './noteRows';
import { useNotes } from './NotesProvider';
import { RestoredDraftsNotice } from './RestoredDraftsNotice';
import type { NoteSummary } from './types';
import { useNoteMoves } from './useNoteMoves';
import { useMenuButton } from '../../widgets';

export const SEARCH_PAUSE_MS = 250;

const shownTitle = (note: NoteSummary) => displayTitleOf(note) ?? t('notes.untitled');

// The note open at the current address: its page or the docked one.
function useOpenNoteId(): string | null {
  const { pathname, search } = useLocation();
  const page = pageItem(pathname);
  if (page?.kind === 'note') return page.id;
  const docked = dockedItem(search);
  return docked?.kind === 'note' ? docked.id : null;
}

type Pending = { kind: 'delete' | 'rename'; note: NoteSummary } | null;

// Rename and delete of a row, with their dialogs.
function useRowActions() {
  const notes = useNotes();
  const navigate = useNavigate();
  const openId = useOpenNoteId();
  const [pending, setPending] = useState<Pending>(null);
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const [name, setName] = useState('');

  const rename = (note: NoteSummary) => {
    // An open editor's own title is edited in place.
    if (notes.editOpenTitle(note.id)) return;
    setFailure(null);
    setName(note.title);
    setPending({ kind: 'rename', note });
  };
  const remove = (note: NoteSummary) => {
    setFailure(null);
    setPending({ kind: 'delete', note });
  };
  const close = () => !busy && setPending(null);

  const confirm = async () => {
    if (!pending) return;
    const { kind, note } = pending;
    if (kind === 'rename' && name.trim() === note.title.trim()) {
      setPending(null);
      return;
    }
    setBusy(true);
    try {
      if (kind === 'delete') await notes.deleteNote(note.id);
      else await notes.renameNote(note.id, name.trim());
      setPending(null);
      if (kind === 'delete' && note.id === openId) navigate('/notes');
    } catch (reason) {
      logger.warn(`[NOTES] the note could not be ${kind === 'delete' ? 'deleted' : 'renamed'}`, { id: shortId(note.id), error: errorText(reason) });
      setFailure(t(kind === 'delete' ? 'notes.deleteFailed' : 'notes.renameFailed'));
    } finally {
      setBusy(false);
    }
  };

  const dialog =
    pending?.kind === 'delete' ? (
      <Dialog name="delete-note" title={t('notes.confirmDeleteTitle')} closable={!busy} onClose={close}>
        <DialogError text={failure} />
        <p className="mb-4 text-sm">{t('notes.confirmDeleteMessage').replace('%TITLE%', shownTitle(pending.note))}</p>
        <div className="flex justify-end gap-2">
          <button type="button" className={buttonClass} disabled={busy} onClick={close}>
            {t('notes.cancel')}
          </button>
          <button type="button" data-confirm="" className={dangerClass} disabled={busy} onClick={() => void confirm()}>
            {t('notes.confirmDelete')}
          </button>
        </div>
      </Dialog>
    ) : pending?.kind === 'rename' ? (
      <Dialog name="rename-note" title={t('notes.renamePrompt')} closable={!busy} onClose={close}>
        <DialogError text={failure} />
        <form
          onSubmit={(e) => {
            e.preventDefault();
            void confirm();
          }}
        >
          <input autoFocus aria-label={t('notes.titleAria')} className={`${inputClass} mb-4`} value={name} onChange={(e) => setName(e.target.value)} />
          <div className="flex justify-end gap-2">
            <button type="button" className={buttonClass} disabled={busy} onClick={close}>
              {t('notes.cancel')}
            </button>
            <button type="submit" data-confirm="" className={primaryClass} disabled={busy}>
              {t('notes.confirmRename')}
            </button>
          </div>
        </form>
      </Dialog>
    ) : null;

  return { rename, remove, dialog, openId };
}

function RowMenu({ note, onRename, onDelete }: { note: NoteSummary; onRename: () => void; onDelete: () => void }) {
  const noteMenu = useMenuButton();
  const item = (label: string, action: string, run: () => void) => (
    <button
      type="button"
      role="menuitem"
      data-action={action}
      className="block w-full px-3 py-1.5 text-left text-sm hover:bg-gray-100"
      onClick={() => {
        noteMenu.close(true);
        run();
      }}
    >
      {label}
    </button>
  );
  return (
    <div className="relative">
      <button
        type="button"
        aria-label={t('notes.noteActions')}
        {...noteMenu.openerProps}
        data-note-menu={note.id}
        className="rounded p-1 text-gray-500 hover:bg-gray-200"
      >
        <MoreHorizontal size={16} />
      </button>
      {noteMenu.open && (
        <div {...noteMenu.menuProps} className="absolute right-0 z-30 mt-1 w-44 rounded-md border bg-white py-1 shadow-lg">
          {item(t('notes.renameNote'), 'rename-note', onRename)}
          {item(t('notes.deleteNote'), 'delete-note', onDelete)}
        </div>
      )}
    </div>
  );
}

interface GroupedRowsProps {
  notes: readonly NoteSummary[];
  compact: boolean;
  currentId: string | null;
  onOpen: (id: string) => void;
  onRename: (note: NoteSummary) => void;
  onDelete: (note: NoteSummary) => void;
}

function GroupedRows({ notes, compact, currentId, onOpen, onRename, onDelete }: GroupedRowsProps) {
  const now = new Date();
  return (
    <>
      {groupNotes(notes, now).map(({ group, notes: rows }) => (
        <section key={group} data-note-group={group} className={compact ? 'mb-2' : 'mb-6'}>
          <h3 className={`px-2 text-xs font-medium text-gray-500 ${compact ? 'py-1' : 'py-2'}`}>{t(GROUP_TEXT[group])}</h3>
          <ul>
            {rows.map((note) => {
              const title = displayTitleOf(note);
              return (
                <li
                  key={note.id}
                  data-note-row={note.id}
                  aria-current={note.id === currentId ? 'page' : undefined}
                  className={`group flex items-start gap-2 rounded-md px-2 ${compact ? 'py-1' : 'py-2'} ${note.id === currentId ? 'bg-gray-200' : 'hover:bg-gray-100'}`}
                >
                  <button type="button" data-open-note={note.id} className="min-w-0 flex-1 text-left" onClick={() => onOpen(note.id)}>
                    <span className="flex items-baseline gap-2">
                      <span data-note-row-title="" className={`min-w-0 flex-1 truncate ${compact ? 'text-sm' : 'font-medium'}`}>
                        {title ?? t('notes.untitled')}
                      </span>
                      <span data-note-row-time="" className="shrink-0 text-xs text-gray-500">
                        {changeTimeText(changeTimeOf(note.updatedAt, now), t('time.yesterday'))}
                      </span>
                    </span>
                    {!compact && note.title.trim() !== '' && note.preview && (
                      <span data-note-row-preview="" className="mt-0.5 block truncate text-sm text-gray-500">
                        {note.preview}
                      </span>
                    )}
                  </button>
                  <RowMenu note={note} onRename={() => onRename(note)} onDelete={() => onDelete(note)} />
                </li>
              );
            })}
          </ul>
        </section>
      ))}
    </>
  );
}

function Failed({ onRetry }: { onRetry: () => void }) {
  return (
    <div role="alert" data-notes-failed="" className="flex flex-col items-start gap-2 p-2 text-sm">
      <p>{t('notes.failedToLoad')}</p>
      <button type="button" className={buttonClass} onClick={onRetry}>
        {t('notes.retry')}
      </button>
    </div>
  );
}

function Skeleton({ rows, mark }: { rows: number; mark?: string }) {
  return (
    <div data-testid={mark} data-notes-skeleton="" aria-busy="true" className="flex flex-col gap-2 p-2">
      {Array.from({ length: rows }, (_, i) => (
        <div key={i} data-skeleton-row="" className="h-6 animate-pulse rounded bg-gray-100" />
      ))}
    </div>
  );
}

type SearchState = { status: 'loading' } | { status: 'failed' } | { status: 'ready'; notes: NoteSummary[] };

// The search of the notes page: the newest answer only, 250 ms after the last keystroke.
function useNotesSearch(query: string): SearchState | null {
  const notes = useNotes();
  const searchRef = useRef(notes.search);
  searchRef.current = notes.search;
  const [state, setState] = useState<SearchState | null>(null);
  const asked = useRef(0);
  const trimmed = query.trim();
  useEffect(() => {
    const mine = ++asked.current;
    if (trimmed === '') {
      setState(null);
      return;
    }
    setState((s) => (s && s.status === 'ready' ? s : { status: 'loading' }));
    const timer = setTimeout(() => {
      void searchRef.current(trimmed).then(
        (found) => mine === asked.current && setState({ status: 'ready', notes: found }),
        (reason) => {
          if (mine !== asked.current) return;
          logger.warn('[NOTES] the search failed', { error: errorText(reason) });
          setState({ status: 'failed' });
        },
      );
    }, SEARCH_PAUSE_MS);
    return () => clearTimeout(timer);
  }, [trimmed]);
  return state;
}

export function NotesListView() {
  const notes = useNotes();
  const moves = useNoteMoves();
  const actions = useRowActions();
  const [query, setQuery] = useState('');
  const search = useNotesSearch(query);
  const scroller = useRef<HTMLDivElement>(null);
  const end = useRef<HTMLDivElement>(null);
  const [fills, setFills] = useState(true);

  const { hasMore, loadMore } = notes;
  useEffect(() => {
    const el = end.current;
    if (!el || !hasMore || search || typeof IntersectionObserver === 'undefined') return;
    const observer = new IntersectionObserver((entries) => entries.some((e) => e.isIntersecting) && void loadMore(), { root: scroller.current });
    observer.observe(el);
    return () => observer.disconnect();
  }, [hasMore, loadMore, search, notes.notes.length]);

  useLayoutEffect(() => {
    const el = scroller.current;
    if (el) setFills(el.scrollHeight > el.clientHeight);
  }, [notes.notes.length, search]);

  // Search results leave out the notes deleted meanwhile, and show the list's copy when it is newer.
  const listed = new Map(notes.notes.map((n) => [n.id, n]));
  const results =
    search?.status === 'ready'
      ? search.notes
          .filter((n) => !notes.deletedIds.has(n.id))
          .map((n) => {
            const mine = listed.get(n.id);
            return mine && mine.updatedAt > n.updatedAt ? mine : n;
          })
      : [];

  const rows = (list: readonly NoteSummary[]) => (
    <GroupedRows
      notes={list}
      compact={false}
      currentId={actions.openId}
      onOpen={(id) => void moves.openNote(id)}
      onRename={actions.rename}
      onDelete={actions.remove}
    />
  );

  let body;
  if (search) {
    if (search.status === 'loading') body = <Skeleton rows={3} mark="notes-search-loading" />;
    else if (search.status === 'failed')
      body = (
        <p role="alert" data-notes-search-failed="" className="p-2 text-sm">
          {t('notes.searchFailed')}
        </p>
      );
    else if (results.length === 0)
      body = (
        <p data-notes-no-results="" className="p-2 text-sm text-gray-500">
          {t('notes.noResults')}
        </p>
      );
    else body = rows(results);
  } else if (notes.status === 'loading') body = <Skeleton rows={5} />;
  else if (notes.status === 'error') body = <Failed onRetry={() => void notes.reload()} />;
  else if (notes.notes.length === 0)
    body = (
      <p data-notes-empty="" className="p-2 text-sm text-gray-500">
        {t('notes.empty')}
      </p>
    );
  else
    body = (
      <>
        {rows(notes.notes)}
        {notes.loadMoreFailed ? (
          <Failed onRetry={() => void notes.loadMore()} />
        ) : notes.isLoadingMore ? (
          <Skeleton rows={2} />
        ) : notes.hasMore && !fills ? (
          <button type="button" data-show-more="" className={buttonClass} onClick={() => void notes.loadMore()}>
            {t('notes.showMore')}
          </button>
        ) : null}
        <div ref={end} data-notes-end="" className="h-px" />
      </>
    );

  return (
    <section data-view="notes" className="flex h-full min-h-0 flex-col">
      <div className="mx-auto flex w-full max-w-3xl flex-col gap-4 px-6 pt-8">
        <div className="flex items-center gap-3">
          <h1 className="flex-1 text-2xl font-semibold">{t('notes.allNotes')}</h1>
          <button type="button" data-action="new-note" className={`${primaryClass} flex items-center gap-1`} onClick={() => void moves.newNote()}>
            <Plus size={14} />
            {t('notes.newNote')}
          </button>
        </div>
        <input
          type="search"
          data-notes-search=""
          aria-label={t('notes.searchNotes')}
          placeholder={t('notes.searchNotes')}
          className={inputClass}
          value={query}
          onChange={(e) => setQuery(e.target.value)}
        />
      </div>
      <div ref={scroller} className="min-h-0 flex-1 overflow-y-auto">
        <div className="mx-auto w-full max-w-3xl px-4 py-4">{body}</div>
      </div>
      {actions.dialog}
    </section>
  );
}

export function NotesSidebarList() {
  const notes = useNotes();
  const moves = useNoteMoves();
  const actions = useRowActions();
  return (
    <div data-notes-sidebar="" className="flex min-h-0 flex-1 flex-col overflow-y-auto px-1">
      <RestoredDraftsNotice result={notes.restored} onOpen={(id) => void moves.openNote(id)} onDismiss={notes.dismissRestored} />
      {notes.status === 'loading' ? (
        <Skeleton rows={5} />
      ) : notes.status === 'error' ? (
        <Failed onRetry={() => void notes.reload()} />
      ) : (
        <GroupedRows
          notes={notes.notes}
          compact
          currentId={actions.openId}
          onOpen={(id) => void moves.openNote(id)}
          onRename={actions.rename}
          onDelete={actions.remove}
        />
      )}
      {actions.dialog}
    </div>
  );
}
