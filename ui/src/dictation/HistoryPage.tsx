// The dictation history page ("/dictation"): what was dictated, newest first in day groups, searchable
// and filterable by outcome, each text copyable and deletable. Reads are numbered; an answer of a read
// that a newer one (or a delete all) overtook is dropped.
import { useCallback, useEffect, useRef, useState } from 'react';
import { errorText } from '../core';
import { logger } from '../core';
import { groupByCalendarDay, relativeDay } from '../i18n';
import { getLocale, t } from '../i18n';
import { listHistory, removeAllHistory, removeHistoryItem, writeClipboard } from './commands';
import { historyFailure, searchQuery, type HistoryFailure, type HistoryItem } from './model';
import { ConfirmDialog, Notices, SettingsButton, Skeletons, useHoldKey, useNotices } from './shared';
import { useMenuButton } from '../widgets';

export const SEARCH_PAUSE_MS = 250;

type Filter = 'all' | 'typed' | 'not_typed';
const FILTERS: ReadonlyArray<[Filter, string]> = [
  ['all', 'dictation.history.filterAll'],
  ['typed', 'dictation.history.filterTyped'],
  ['not_typed', 'dictation.history.filterNotTyped'],
];

type Phase = { kind: 'loading' } | { kind: 'ready' } | { kind: 'failed'; failure: HistoryFailure };

const h = (key: string, values?: Record<string, string | number>) => t(`dictation.history.${key}`, values);

function dayTitle(day: Date | null, now: Date): string {
  if (!day) return '';
  const relative = relativeDay(day, now);
  if (relative) return t(`dateGroups.${relative}`);
  return new Intl.DateTimeFormat(getLocale(), { day: 'numeric', month: 'long', year: 'numeric' }).format(day);
}

function timeOf(iso: string): string {
  const date = new Date(iso);
  if (Number.isNaN(date.getTime())) return '';
  return new Intl.DateTimeFormat(getLocale(), { hour: '2-digit', minute: '2-digit' }).format(date);
}

function readFailureText(failure: HistoryFailure): string {
  if (failure === 'unavailable') return h('unavailable');
  if (failure === 'unauthorized') return h('signedOut');
  return h('loadFailed');
}

export function HistoryPage({ now = () => new Date() }: { now?: () => Date }) {
  const [items, setItems] = useState<HistoryItem[]>([]);
  const [cursor, setCursor] = useState<unknown>(null);
  const [phase, setPhase] = useState<Phase>({ kind: 'loading' });
  const [loadingMore, setLoadingMore] = useState(false);
  const [moreFailed, setMoreFailed] = useState(false);
  const [searchText, setSearchText] = useState('');
  const [filter, setFilter] = useState<Filter>('all');
  const historyMenu = useMenuButton();
  const menuOpen = historyMenu.open;
  const [confirm, setConfirm] = useState<{ kind: 'one'; item: HistoryItem } | { kind: 'all' } | null>(null);
  const [retries, setRetries] = useState(0);
  const generation = useRef(0);
  const holdKey = useHoldKey();
  const { notices, show } = useNotices();

  const query = searchQuery(searchText);
  const outcome = filter === 'all' ? null : filter;

  // A read without a search text starts at once; with one, once the text and the filter rested 250 ms.
  useEffect(() => {
    const n = ++generation.current;
    setPhase({ kind: 'loading' });
    setMoreFailed(false);
    setLoadingMore(false);
    const run = () =>
      listHistory(null, query, outcome).then(
        (page) => {
          if (n !== generation.current) return;
          setItems(Array.isArray(page?.items) ? page.items : []);
          setCursor(page?.nextCursor ?? null);
          setPhase({ kind: 'ready' });
        },
        (reason) => {
          if (n !== generation.current) return;
          logger.warn('[DICTATION:HISTORY] read failed', { error: errorText(reason) });
          setPhase({ kind: 'failed', failure: historyFailure(reason) });
        },
      );
    if (query === null) {
      void run();
      return;
    }
    const timer = window.setTimeout(() => void run(), SEARCH_PAUSE_MS);
    return () => window.clearTimeout(timer);
  }, [query, outcome, retries]);

  useEffect(
    () => () => {
      generation.current++;
    },
    [],
  );

  const canLoadMore = phase.kind === 'ready' && cursor !== null && cursor !== undefined && !loadingMore;

  const loadMore = useCallback(() => {
    if (!canLoadMore) return;
    const n = generation.current;
    setLoadingMore(true);
    setMoreFailed(false);
    listHistory(cursor, query, outcome).then(
      (page) => {
        if (n !== generation.current) return;
        const more = Array.isArray(page?.items) ? page.items : [];
        setItems((listed) => {
          const ids = new Set(listed.map((i) => i.id));
          return [...listed, ...more.filter((i) => !ids.has(i.id))];
        });
        setCursor(page?.nextCursor ?? null);
        setLoadingMore(false);
      },
      (reason) => {
        if (n !== generation.current) return;
        logger.warn('[DICTATION:HISTORY] more not loaded', { error: errorText(reason) });
        setLoadingMore(false);
        setMoreFailed(true);
      },
    );
  }, [canLoadMore, cursor, query, outcome]);

  // The automatic load-more: when the end of the list comes into view. A failed one stops it until the
  // person retries.
  const sentinel = useRef<HTMLDivElement | null>(null);
  useEffect(() => {
    const node = sentinel.current;
    if (!node || !canLoadMore || moreFailed || typeof IntersectionObserver === 'undefined') return;
    const observer = new IntersectionObserver((entries) => {
      if (entries.some((e) => e.isIntersecting)) loadMore();
    });
    observer.observe(node);
    return () => observer.disconnect();
  }, [canLoadMore, moreFailed, loadMore, items.length]);

  const copy = (item: HistoryItem) => {
    writeClipboard(item.text).then(
      () => show(h('copied')),
      (reason) => {
        logger.warn('[DICTATION:HISTORY] copy failed', { error: errorText(reason) });
        show(h('copyFailed'), 'bad');
      },
    );
  };

  const removeOne = (item: HistoryItem) => {
    setConfirm(null);
    const drop = () => setItems((listed) => listed.filter((i) => i.id !== item.id));
    removeHistoryItem(item.id).then(drop, (reason) => {
      // Already gone elsewhere counts as removed.
      if (historyFailure(reason) === 'not_found') drop();
      else show(h('deleteFailed'), 'bad');
    });
  };

  const removeAll = () => {
    setConfirm(null);
    removeAllHistory().then(
      () => {
        generation.current++;
        setItems([]);
        setCursor(null);
        setLoadingMore(false);
        setMoreFailed(false);
        setPhase({ kind: 'ready' });
      },
      () => show(h('deleteFailed'), 'bad'),
    );
  };

  const searching = query !== null || filter !== 'all';
  const today = now();

  return (
    <section data-view="dictation" className="mx-auto flex h-full w-full max-w-3xl flex-col gap-4 overflow-auto p-8">
      <Notices notices={notices} />
      <header className="flex items-center gap-3">
        <h1 className="flex-1 text-xl font-semibold">{h('title')}</h1>
        <SettingsButton label={h('settings')} />
        <div className="relative">
          <button
            type="button"
            data-history-menu=""
            aria-label={h('moreActions')}
            className="rounded-md border px-2 py-1.5 text-sm hover:bg-gray-50"
            {...historyMenu.openerProps}
          >
            ⋯
          </button>
          {menuOpen && (
            <div {...historyMenu.menuProps} className="absolute right-0 z-10 mt-1 w-44 rounded-md border bg-white py-1 shadow-lg">
              <button
                type="button"
                role="menuitem"
                data-history-delete-all=""
                className="block w-full px-3 py-1.5 text-left text-sm text-red-700 hover:bg-gray-50"
                onClick={() => {
                  historyMenu.close(true);
                  setConfirm({ kind: 'all' });
                }}
              >
                {h('deleteAll')}
              </button>
            </div>
          )}
        </div>
      </header>

      <div className="flex flex-wrap items-center gap-3">
        <div className="inline-flex rounded-md border p-0.5" role="group" aria-label={h('filterLabel')}>
          {FILTERS.map(([id, key]) => (
            <button
              key={id}
              type="button"
              data-history-filter={id}
              aria-pressed={filter === id}
              className={`rounded px-3 py-1 text-sm ${filter === id ? 'bg-stone-900 text-white' : 'hover:bg-gray-100'}`}
              onClick={() => setFilter(id)}
            >
              {t(key)}
            </button>
          ))}
        </div>
        <div className="relative min-w-48 flex-1">
          <input
            type="search"
            data-history-search=""
            className="w-full rounded-md border px-2 py-1.5 text-sm"
            placeholder={h('searchPlaceholder')}
            aria-label={h('searchPlaceholder')}
            value={searchText}
            onChange={(e) => setSearchText(e.target.value)}
          />
          {searchText !== '' && (
            <button
              type="button"
              data-history-clear=""
              aria-label={h('clearSearch')}
              className="absolute right-1 top-1 rounded px-1.5 text-sm text-gray-500 hover:bg-gray-100"
              onClick={() => setSearchText('')}
            >
              ×
            </button>
          )}
        </div>
      </div>

      {phase.kind === 'loading' && <Skeletons />}
      {phase.kind === 'failed' && (
        <div className="flex flex-col items-start gap-2" data-history-failed={phase.failure}>
          <p className="text-sm text-red-700">{readFailureText(phase.failure)}</p>
          <button type="button" data-history-retry="" className="rounded-md border px-3 py-1 text-sm hover:bg-gray-50" onClick={() => setRetries((r) => r + 1)}>
            {h('retry')}
          </button>
        </div>
      )}
      {phase.kind === 'ready' && items.length === 0 && (
        <p className="text-sm text-gray-600" data-history-empty={searching ? 'no-results' : 'empty'}>
          {searching ? h('noResults') : h('empty', { key: holdKey })}
        </p>
      )}
      {phase.kind === 'ready' &&
        groupByCalendarDay(items, (i) => i.createdAt).map((group, index) => (
          <div key={group.day?.toDateString() ?? `day-${index}`} data-history-day="">
            <h2 className="mb-2 text-xs font-semibold uppercase tracking-wide text-gray-500">{dayTitle(group.day, today)}</h2>
            <ul className="flex flex-col gap-2">
              {group.items.map((item) => (
                <HistoryRow key={item.id} item={item} onCopy={() => copy(item)} onDelete={() => setConfirm({ kind: 'one', item })} />
              ))}
            </ul>
          </div>
        ))}
      {phase.kind === 'ready' && moreFailed && (
        <div className="flex items-center gap-3" data-history-more-failed="">
          <p className="text-sm text-red-700">{h('moreFailed')}</p>
          <button
            type="button"
            data-history-more-retry=""
            className="rounded-md border px-3 py-1 text-sm hover:bg-gray-50"
            onClick={() => {
              setMoreFailed(false);
              loadMore();
            }}
          >
            {h('retry')}
          </button>
        </div>
      )}
      {canLoadMore && !moreFailed && <div ref={sentinel} data-history-more="" className="h-4" />}
      {loadingMore && <Skeletons />}

      {confirm?.kind === 'one' && (
        <ConfirmDialog
          title={h('deleteOneTitle')}
          message={h('deleteOneMessage')}
          confirm={h('delete')}
          cancel={h('cancel')}
          onConfirm={() => removeOne(confirm.item)}
          onCancel={() => setConfirm(null)}
        />
      )}
      {confirm?.kind === 'all' && (
        <ConfirmDialog
          title={h('deleteAllTitle')}
          message={h('deleteAllMessage')}
          confirm={h('delete')}
          cancel={h('cancel')}
          onConfirm={removeAll}
          onCancel={() => setConfirm(null)}
        />
      )}
    </section>
  );
}

function HistoryRow({ item, onCopy, onDelete }: { item: HistoryItem; onCopy: () => void; onDelete: () => void }) {
  const itemMenu = useMenuButton();
  const menu = itemMenu.open;
  return (
    <li className="group flex items-start gap-3 rounded-lg border bg-white px-3 py-2" data-history-item={item.id}>
      <time className="w-16 shrink-0 whitespace-nowrap pt-0.5 text-xs tabular-nums text-gray-500" dateTime={item.createdAt}>
        {timeOf(item.createdAt)}
      </time>
      <div className="min-w-0 flex-1">
        {item.outcome === 'not_typed' && (
          <span className="mb-1 inline-block rounded-full bg-amber-100 px-2 py-0.5 text-xs text-amber-900" title={h('notTypedHint')} data-not-typed="">
            {h('notTyped')}
          </span>
        )}
        <p className="whitespace-pre-wrap break-words text-sm">{item.text}</p>
      </div>
      <button type="button" data-history-copy={item.id} className="rounded-md px-2 py-1 text-xs hover:bg-gray-100" onClick={onCopy}>
        {h('copy')}
      </button>
      <div className="relative">
        <button
          type="button"
          data-history-item-menu={item.id}
          aria-label={h('moreActions')}
          className="rounded-md px-2 py-1 text-xs hover:bg-gray-100"
          {...itemMenu.openerProps}
        >
          ⋯
        </button>
        {menu && (
          <div {...itemMenu.menuProps} className="absolute right-0 z-10 mt-1 w-36 rounded-md border bg-white py-1 shadow-lg">
            <button
              type="button"
              role="menuitem"
              data-history-delete={item.id}
              className="block w-full px-3 py-1.5 text-left text-sm text-red-700 hover:bg-gray-50"
              onClick={() => {
                itemMenu.close(true);
                onDelete();
              }}
            >
              {h('delete')}
            </button>
          </div>
        )}
      </div>
    </li>
  );
}
