// The chat sessions of one organisation, newest first in day groups: search by title, open, start a
// new chat, rename, delete one or many. Full size (the "/chats" page, fetching its own pages) or
// compact (the sidebar, fed with sessions and paging from outside).
import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { t } from '../i18n';
import { Dialog as ModalDialog, useMenuButton } from '../widgets';
import { ageText, groupByDay, matchesFilter } from '../i18n';
import { chatTitle } from './chatTitle';
import type { ChatsPlatform, SessionSummary } from './platform';

export const PAGE_SIZE = 20;
export const SEARCH_PAUSE_MS = 150;
const PREFETCH_MARGIN = '400px';
const FIRST_LOAD_WIDTHS = ['64%', '78%', '54%', '70%', '60%'];
const MENU_ROOM_PX = 60;

const k = (key: string) => t(`navigation.chats.${key}`);
// A confirmation's choices: the one that keeps things plain, the one that deletes red.
const SAFE = 'rounded-md border px-3 py-1.5';
const DESTRUCTIVE = 'rounded-md bg-red-600 px-3 py-1.5 text-white';

export interface OuterPaging {
  hasMore: boolean;
  loading: boolean;
  failed: boolean;
  loadMore: () => void;
  firstLoadFailed?: boolean;
  retry?: () => void;
}

export interface ChatSessionListProps {
  platform: ChatsPlatform;
  organizationId: string | null;
  initialSessions?: SessionSummary[];
  initialLoading?: boolean;
  onSelect: (sessionId: string) => void;
  onNewChat: () => void;
  onRefreshed?: () => void;
  onError?: (text: string) => void;
  showSearch?: boolean;
  showHeader?: boolean;
  background?: string;
  onScrolledChange?: (scrolled: boolean) => void;
  compact?: boolean;
  currentChatId?: string | null;
  refreshCounter?: number;
  paging?: OuterPaging;
  // The clock of the day groups and ages (tests fix it).
  now?: () => Date;
}

function Skeleton({ width }: { width: string }) {
  return <div className="mx-3 my-2 h-4 animate-pulse rounded bg-gray-200" style={{ width }} data-skeleton="" />;
}

function Dialog({ title, children, onClose }: { title: string; children: React.ReactNode; onClose: () => void }) {
  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/30" onClick={onClose} data-dialog="">
      <ModalDialog onClose={onClose} aria-label={title} className="w-96 rounded-xl bg-white p-5 shadow-xl" onClick={(e) => e.stopPropagation()}>
        <h2 className="mb-3 text-base font-semibold">{title}</h2>
        {children}
      </ModalDialog>
    </div>
  );
}

function restoreInOrder(before: readonly SessionSummary[], now: readonly SessionSummary[], back: ReadonlySet<string>): SessionSummary[] {
  const present = new Set(now.map((s) => s.id));
  return before.filter((s) => present.has(s.id) || back.has(s.id)).map((s) => now.find((n) => n.id === s.id) ?? s);
}

export function ChatSessionList(props: ChatSessionListProps) {
  const { platform, organizationId, paging, compact = false, showSearch = true, showHeader = true } = props;
  const clock = props.now ?? (() => new Date());
  const ownPaging = !paging;

  const [sessions, setSessions] = useState<SessionSummary[]>(props.initialSessions ?? []);
  const [filterInput, setFilterInput] = useState('');
  const [filter, setFilter] = useState('');
  const [position, setPosition] = useState(-1);
  const [selecting, setSelecting] = useState(false);
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [renaming, setRenaming] = useState<{ id: string; title: string } | null>(null);
  const [confirmDelete, setConfirmDelete] = useState<SessionSummary | null>(null);
  const [confirmBatch, setConfirmBatch] = useState(false);
  const [batchRunning, setBatchRunning] = useState(false);
  const [hasMore, setHasMore] = useState(false);
  const [pageLoading, setPageLoading] = useState(false);
  const [firstLoading, setFirstLoading] = useState(ownPaging);
  const [firstFailed, setFirstFailed] = useState(false);
  const [moreFailed, setMoreFailed] = useState(false);
  const [retry, setRetry] = useState(0);

  const fetchGeneration = useRef(0);
  const sessionsRef = useRef(sessions);
  sessionsRef.current = sessions;
  const lastOrg = useRef<string | null | undefined>(undefined);
  const callbacks = useRef(props);
  callbacks.current = props;

  // First page: on a change of organisation, refresh counter or retry counter.
  useEffect(() => {
    if (!ownPaging) return;
    if (lastOrg.current !== organizationId) {
      lastOrg.current = organizationId;
      setSessions([]);
      setHasMore(false);
      setFirstFailed(false);
      setMoreFailed(false);
      setPosition(-1);
      setSelected(new Set());
    }
    const generation = ++fetchGeneration.current;
    setFirstLoading(true);
    platform.listSessions(PAGE_SIZE, 0, organizationId).then(
      (page) => {
        if (generation !== fetchGeneration.current) return;
        setSessions(page);
        setHasMore(page.length === PAGE_SIZE);
        setFirstLoading(false);
        setFirstFailed(false);
        setMoreFailed(false);
        callbacks.current.onRefreshed?.();
      },
      () => {
        if (generation !== fetchGeneration.current) return;
        setFirstLoading(false);
        if (sessionsRef.current.length === 0) {
          setFirstFailed(true);
          callbacks.current.onError?.(k('failedToLoad'));
        } else callbacks.current.onError?.(k('failedToRefetch'));
      },
    );
  }, [ownPaging, platform, organizationId, props.refreshCounter, retry]);

  // Sessions handed in from outside replace the list.
  useEffect(() => {
    const given = props.initialSessions;
    if (!given || (given.length === 0 && ownPaging)) return;
    setSessions(given);
    if (ownPaging) setHasMore(given.length === PAGE_SIZE);
  }, [props.initialSessions, ownPaging]);

  const loadMore = useCallback(() => {
    if (paging) {
      if (!paging.loading && paging.hasMore) paging.loadMore();
      return;
    }
    if (pageLoading || !hasMore) return;
    setPageLoading(true);
    setMoreFailed(false);
    const generation = fetchGeneration.current;
    platform.listSessions(PAGE_SIZE, sessionsRef.current.length, organizationId).then(
      (page) => {
        setPageLoading(false);
        if (generation !== fetchGeneration.current) return;
        setSessions((prev) => [...prev, ...page.filter((s) => !prev.some((p) => p.id === s.id))]);
        setHasMore(page.length === PAGE_SIZE);
      },
      () => {
        setPageLoading(false);
        if (generation !== fetchGeneration.current) return;
        setMoreFailed(true);
        callbacks.current.onError?.(k('failedToLoadMore'));
      },
    );
  }, [paging, pageLoading, hasMore, platform, organizationId]);

  // The search filter takes effect after a pause in typing.
  useEffect(() => {
    const timer = setTimeout(() => setFilter(filterInput), SEARCH_PAUSE_MS);
    return () => clearTimeout(timer);
  }, [filterInput]);

  const shown = useMemo(() => sessions.filter((s) => matchesFilter(s.title, filter)), [sessions, filter]);
  const groups = useMemo(() => groupByDay(shown, clock()), [shown]); // eslint-disable-line react-hooks/exhaustive-deps
  const ordered = useMemo(() => groups.flatMap((g) => g.sessions), [groups]);

  useEffect(() => {
    if (position >= ordered.length) setPosition(ordered.length - 1);
  }, [ordered.length, position]);

  const moreExists = paging ? paging.hasMore : hasMore;
  const moreLoading = paging ? paging.loading : pageLoading;
  const moreFailedNow = paging ? paging.failed : moreFailed;
  const observable = typeof IntersectionObserver !== 'undefined';

  // The next page is asked for when the end marker comes near the visible area.
  const marker = useRef<HTMLDivElement>(null);
  const scroller = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!observable || !marker.current || !moreExists || moreLoading || moreFailedNow) return;
    const observer = new IntersectionObserver((entries) => entries.some((e) => e.isIntersecting) && loadMore(), {
      // The list scrolls inside its own box: measured against the window, the box would clip the marker.
      root: scroller.current,
      rootMargin: `0px 0px ${PREFETCH_MARGIN} 0px`,
    });
    observer.observe(marker.current);
    return () => observer.disconnect();
  }, [observable, moreExists, moreLoading, moreFailedNow, loadMore, ordered.length]);

  const report = (text: string) => callbacks.current.onError?.(text);

  const rename = (id: string, title: string) => {
    const trimmed = title.trim();
    if (!trimmed) return;
    const before = sessionsRef.current;
    setSessions(before.map((s) => (s.id === id ? { ...s, title: trimmed } : s)));
    setRenaming(null);
    platform.updateSessionTitle(id, trimmed).catch(() => {
      setSessions(before);
      report(k('failedToRename'));
    });
  };

  const deleteOne = (session: SessionSummary) => {
    const before = sessionsRef.current;
    setSessions(before.filter((s) => s.id !== session.id));
    setConfirmDelete(null);
    if (session.id === props.currentChatId) props.onNewChat();
    platform.deleteSession(session.id).catch(() => {
      setSessions(before);
      report(k('failedToDelete'));
    });
  };

  const deleteSelected = async () => {
    const ids = [...selected];
    const before = sessionsRef.current;
    setBatchRunning(true);
    setSessions(before.filter((s) => !selected.has(s.id)));
    let deleted: string[];
    try {
      deleted = await platform.deleteSessions(ids);
    } catch {
      setSessions((now) => restoreInOrder(before, now, new Set(ids)));
      report(k('failedToDelete'));
      setBatchRunning(false);
      setConfirmBatch(false);
      return;
    }
    // The answered count is compared with the selection: what was not deleted comes back.
    const gone = new Set(deleted);
    const failed = ids.filter((id) => !gone.has(id));
    if (failed.length > 0) {
      setSessions((now) => restoreInOrder(before, now, new Set(failed)));
      report(k('failedToDelete'));
    }
    setBatchRunning(false);
    setConfirmBatch(false);
    setSelected(new Set());
    setSelecting(false);
    if (props.currentChatId && gone.has(props.currentChatId)) props.onNewChat();
  };

  const onKeyDown = (e: KeyboardEvent) => {
    if ((e.target as HTMLElement).tagName === 'INPUT') return;
    // The keys of a row's menu and its button are the menu's.
    if (e.defaultPrevented || (e.target as HTMLElement).closest('[role="menu"], [aria-haspopup="menu"]')) return;
    if (e.key === 'ArrowDown') {
      e.preventDefault();
      setPosition((p) => Math.min(p + 1, ordered.length - 1));
    } else if (e.key === 'ArrowUp') {
      e.preventDefault();
      setPosition((p) => (p <= 0 ? -1 : p - 1));
    } else if (e.key === 'Enter' && position >= 0 && ordered[position]) {
      e.preventDefault();
      props.onSelect(ordered[position].id);
    }
  };

  const toggleSelecting = () => {
    setSelecting((v) => !v);
    setSelected(new Set());
  };

  const toggleSelected = (id: string) =>
    setSelected((prev) => {
      const next = new Set(prev);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });

  const firstLoad = ownPaging ? firstLoading && sessions.length === 0 : !!props.initialLoading && sessions.length === 0;
  const firstLoadFailed = ownPaging ? firstFailed : !!paging?.firstLoadFailed;
  const retryFirst = () => (ownPaging ? setRetry((n) => n + 1) : paging?.retry?.());

  const header = showHeader && !compact && (
    <div className="flex flex-col gap-2 border-b border-gray-100 px-4 py-3">
      {sessions.length > 0 ? (
        <>
          <div className="flex items-center gap-2">
            <h1 className="flex-1 text-lg font-semibold">{t('navigation.chatsLabel')}</h1>
            <button type="button" onClick={toggleSelecting} className="rounded px-2 py-1 text-sm hover:bg-gray-100" data-select-mode="">
              {selecting ? t('navigation.chats.exitSelection') : t('navigation.chats.selectMultiple')}
            </button>
            <button type="button" onClick={props.onNewChat} className="rounded bg-gray-900 px-3 py-1 text-sm text-white">
              {k('newChat')}
            </button>
          </div>
          {showSearch && (
            <input
              type="search"
              value={filterInput}
              onChange={(e) => setFilterInput(e.target.value)}
              placeholder={k('searchPlaceholder')}
              className="rounded border border-gray-200 px-3 py-1.5 text-sm"
              data-chats-search=""
            />
          )}
        </>
      ) : (
        !firstLoad && (
          <div className="flex justify-center py-6">
            <button type="button" onClick={props.onNewChat} className="rounded bg-gray-900 px-3 py-1.5 text-sm text-white">
              {k('newChat')}
            </button>
          </div>
        )
      )}
    </div>
  );

  const allShownSelected = ordered.length > 0 && ordered.every((s) => selected.has(s.id));
  const selectionBar = selected.size > 0 && (
    <div className="flex flex-wrap items-center gap-2 border-b border-gray-100 bg-gray-50 px-4 py-2 text-sm" data-selection-bar="">
      <span className="flex-1">{t('navigation.chats.selectedCount', { count: selected.size })}</span>
      {!allShownSelected && (
        <button type="button" onClick={() => setSelected(new Set(ordered.map((s) => s.id)))}>
          {`${k('selectAll')} (${ordered.length})`}
        </button>
      )}
      <button type="button" onClick={() => setSelected(new Set())}>
        {k('deselectAll')}
      </button>
      <button type="button" className="text-red-600" onClick={() => setConfirmBatch(true)} data-delete-selected="">
        {k('deleteSelected')}
      </button>
    </div>
  );

  let index = -1;
  return (
    <div
      className="flex h-full flex-col"
      style={props.background ? { background: props.background } : undefined}
      data-chats-list={compact ? 'compact' : 'full'}
    >
      {header}
      {selectionBar}
      <div
        ref={scroller}
        className="min-h-0 flex-1 overflow-y-auto outline-none focus-visible:ring-2 focus-visible:ring-inset focus-visible:ring-amber-500"
        tabIndex={0}
        onKeyDown={onKeyDown}
        onScroll={(e) => props.onScrolledChange?.((e.target as HTMLElement).scrollTop > 0)}
        data-chats-scroll=""
      >
        {sessions.length === 0 && firstLoad && FIRST_LOAD_WIDTHS.map((w, i) => <Skeleton key={i} width={w} />)}
        {sessions.length === 0 && !firstLoad && firstLoadFailed && (
          <div role="alert" data-chats-failed="" className="p-4 text-sm text-gray-600">
            <p>{k('failedToLoad')}</p>
            <button type="button" data-action="chats-list-retry" className="mt-2 underline" onClick={retryFirst}>
              {k('retry')}
            </button>
          </div>
        )}
        {groups.map(({ group, sessions: entries }) => (
          <section key={group} data-day-group={group}>
            <h3 className="px-4 pb-1 pt-3 text-xs font-semibold uppercase text-gray-500">{k(group)}</h3>
            <ul>
              {entries.map((session) => {
                index += 1;
                const at = index;
                const active = session.id === props.currentChatId || at === position;
                const isSelected = selected.has(session.id);
                const title = chatTitle(session.title);
                return (
                  <li
                    key={session.id}
                    className={`group relative mx-2 flex cursor-pointer items-center gap-2 rounded-lg px-2 py-2 ${active ? 'bg-gray-200' : 'hover:bg-gray-100'}`}
                    onClick={() => (selecting ? toggleSelected(session.id) : props.onSelect(session.id))}
                    data-session={session.id}
                    data-active={active ? '' : undefined}
                  >
                    {selecting && (
                      <button
                        type="button"
                        aria-label={t(isSelected ? 'navigation.chats.deselectChat' : 'navigation.chats.selectChat')}
                        aria-pressed={isSelected}
                        className={`h-4 w-4 rounded-full border ${isSelected ? 'border-gray-900 bg-gray-900' : 'border-gray-400'}`}
                        onClick={(e) => {
                          e.stopPropagation();
                          toggleSelected(session.id);
                        }}
                        data-select-session={session.id}
                      />
                    )}
                    <div className="min-w-0 flex-1">
                      <div className="truncate text-sm" data-session-title="">
                        {title}
                      </div>
                      {!compact && (
                        <div className="truncate text-xs text-gray-500">
                          {k('lastMessage')} {ageText(session.updated_at as string | undefined, clock())}
                        </div>
                      )}
                    </div>
                    {!selecting && (
                      <RowMenu
                        sessionId={session.id}
                        onRename={() => setRenaming({ id: session.id, title: session.title ?? '' })}
                        onDelete={() => setConfirmDelete(session)}
                      />
                    )}
                  </li>
                );
              })}
            </ul>
          </section>
        ))}
        {sessions.length > 0 && moreLoading && [0, 1, 2].map((i) => <Skeleton key={`more-${i}`} width="60%" />)}
        {sessions.length > 0 && moreFailedNow && (
          <div className="p-3 text-sm text-gray-600" data-load-more-failed="">
            {k('failedToLoadMore')}{' '}
            <button type="button" className="underline" onClick={loadMore}>
              {k('retry')}
            </button>
          </div>
        )}
        {sessions.length > 0 && moreExists && !moreLoading && !moreFailedNow && (
          <div ref={marker} className="h-2" data-end-marker="">
            {!observable && (
              <button type="button" className="m-3 text-sm underline" onClick={loadMore}>
                {k('showMore')}
              </button>
            )}
          </div>
        )}
      </div>

      {renaming && (
        <Dialog title={k('renameModalTitle')} onClose={() => setRenaming(null)}>
          <RenameForm
            label={k('renameModalTitle')}
            initial={renaming.title}
            onCancel={() => setRenaming(null)}
            onConfirm={(title) => rename(renaming.id, title)}
          />
        </Dialog>
      )}
      {confirmDelete && (
        <Dialog title={k('confirmDeleteTitle')} onClose={() => setConfirmDelete(null)}>
          <p className="mb-4 text-sm">{k('confirmDeleteMessage').replace('%TITLE%', chatTitle(confirmDelete.title))}</p>
          <div className="flex justify-end gap-2">
            <button type="button" className={SAFE} onClick={() => setConfirmDelete(null)}>
              {k('cancel')}
            </button>
            <button type="button" className={DESTRUCTIVE} onClick={() => deleteOne(confirmDelete)} data-confirm-delete="">
              {k('delete')}
            </button>
          </div>
        </Dialog>
      )}
      {confirmBatch && (
        <Dialog title={`${k('deleteSelected')}?`} onClose={() => !batchRunning && setConfirmBatch(false)}>
          <p className="mb-4 text-sm">{k('confirmDelete')}</p>
          <div className="flex justify-end gap-2">
            <button type="button" className={SAFE} disabled={batchRunning} onClick={() => setConfirmBatch(false)}>
              {k('cancel')}
            </button>
            <button type="button" disabled={batchRunning} className={DESTRUCTIVE} onClick={() => void deleteSelected()} data-confirm-batch="">
              {batchRunning ? t('knowledge.document.deleting') : k('delete')}
            </button>
          </div>
        </Dialog>
      )}
    </div>
  );
}

function RenameForm({ label, initial, onCancel, onConfirm }: { label: string; initial: string; onCancel: () => void; onConfirm: (title: string) => void }) {
  const [value, setValue] = useState(initial);
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => input.current?.select(), []);
  return (
    <form
      onSubmit={(e) => {
        e.preventDefault();
        if (value.trim()) onConfirm(value);
      }}
    >
      <input
        ref={input}
        aria-label={label}
        value={value}
        onChange={(e) => setValue(e.target.value)}
        className="mb-4 w-full rounded border px-3 py-1.5"
        data-rename-input=""
      />
      <div className="flex justify-end gap-2">
        <button type="button" onClick={onCancel}>
          {k('cancel')}
        </button>
        <button type="submit" disabled={!value.trim()}>
          {k('renameChat')}
        </button>
      </div>
    </form>
  );
}

// A chat's row menu: rename and delete. It opens upwards when the window has no room below the row.
function RowMenu({ sessionId, onRename, onDelete }: { sessionId: string; onRename: () => void; onDelete: () => void }) {
  const [up, setUp] = useState(false);
  const menu = useMenuButton(() => {
    const rect = menu.opener.current?.getBoundingClientRect();
    setUp(rect ? window.innerHeight - rect.bottom < MENU_ROOM_PX : false);
  });
  const item = (label: string, danger: boolean, run: () => void) => (
    <button
      type="button"
      role="menuitem"
      className={`block w-full px-3 py-1.5 text-left text-sm hover:bg-gray-50${danger ? ' text-red-600' : ''}`}
      onClick={() => {
        menu.close(true);
        run();
      }}
    >
      {label}
    </button>
  );
  return (
    <>
      <button
        type="button"
        aria-label={t('navigation.chats.chatActions')}
        {...menu.openerProps}
        onClick={(e) => {
          e.stopPropagation();
          menu.openerProps.onClick();
        }}
        // Shown on hover and while focused or open; never hidden from the keyboard.
        className={`rounded px-1 text-gray-500 group-hover:opacity-100 focus:opacity-100 [@media(hover:none)]:opacity-100 ${menu.open ? 'opacity-100' : 'opacity-0'}`}
        data-session-menu={sessionId}
      >
        ⋯
      </button>
      {menu.open && (
        <div
          {...menu.menuProps}
          className={`absolute right-2 z-10 w-40 rounded-lg border bg-white py-1 shadow ${up ? 'bottom-full' : 'top-full'}`}
          onClick={(e) => e.stopPropagation()}
        >
          {item(k('renameChat'), false, onRename)}
          {item(k('deleteChat'), true, onDelete)}
        </div>
      )}
    </>
  );
}
