// The knowledge hub at "/knowledge": the person's chats, notes and documents of the active
// organisation in one list, newest first, with the type and owner filters of the address, a search
// box, grid or list, row menus, bulk delete and the place in the list kept for the way back.
import { LayoutGrid, List as ListIcon, Plus, X } from 'lucide-react';
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { useLocation, useNavigate } from 'react-router-dom';
import { errorText, invoke } from '../../core';
import { logger } from '../../core';
import { useOrg } from '../../state';
import { t } from '../../i18n';
import { dockedItem, openItemDestination, openModeFor, readStoredMode } from '../../hubItems';
import { editorRegistry } from '../../hubItems';
import { useNotes } from '../notes/NotesProvider';
import { deleteDocument } from '../actions';
import { NewDocumentDialog, UploadDialog } from '../CreateDialogs';
import { useKnowledgePage } from '../DesktopKnowledgeProvider';
import { DocumentMenu } from '../DocumentMenu';
import { Modal } from '../../widgets';
import { useKnowledgeOrganization } from '../orgSync';
import { typeCount, typeLabel, ownerHint, ownerLabel, type CountLane } from './counts';
import { HUB_TYPES, lanesFor, readFilters, writeFilters, type HubFilters, type HubType, type LaneKey, type Ownership } from './filters';
import { FilterMenu } from './FilterMenu';
import { HubItemView, PlaceholderRows, RowMenu } from './HubRows';
import { releaseDockedNote } from './leave';
import { useRowActions } from './rowActions';
import { selectionKey, type HubItem } from './items';
import { useChatsLane, useDocumentLanes, useNotesLane, type HubLane } from './lanes';
import { hubDocumentOrder } from '../../hubItems';
import { useChoice, viewMode } from './prefs';
import { firstVisibleRow, hubScrollMemory, type ScrollPlace } from './scrollMemory';
import { canObserve, useMerged, useNearEnd, useReveal } from './useMerged';
import { anyLayerOpen } from '../../widgets';

export const HUB_SEARCH_DELAY_MS = 300;
// Below this width of the page the filter rows become menus.
export const COMPACT_FILTERS_PX = 720;
const TYPE_MENU_PX = 240;
const OWNER_MENU_PX = 208;
export const RIGHTS_CHUNK = 100;
const dateOfItem = (item: HubItem) => item.updatedAt;

const TYPE_TEXT: Record<'all' | HubType, string> = {
  all: 'knowledgeHub.typeAll',
  chats: 'knowledgeHub.typeChats',
  notes: 'knowledgeHub.typeNotes',
  documents: 'knowledgeHub.typeDocuments',
};
const OWNER_TEXT: Record<Ownership, string> = {
  all: 'knowledgeHub.ownershipAll',
  mine: 'knowledgeHub.ownershipMine',
  shared: 'knowledgeHub.ownershipShared',
};

// The page needs an active organisation; without one it says why.
export function KnowledgeHubView() {
  const { state: orgs, refreshOrganizations } = useOrg();
  if (orgs.activeOrg) return <KnowledgeHub key={orgs.activeOrg.id} organizationId={orgs.activeOrg.id} />;
  if (orgs.loading)
    return (
      <section data-view="knowledge-hub" data-state="loading" aria-busy="true" aria-label={t('states.loading')} className="flex flex-col gap-3 p-8">
        {[0, 1, 2].map((i) => (
          <div key={i} className="h-12 animate-pulse rounded-md bg-gray-100" />
        ))}
      </section>
    );
  const failed = orgs.error !== null;
  return (
    <section
      data-view="knowledge-hub"
      data-state={failed ? 'org-failed' : 'no-org'}
      className="flex h-full flex-col items-center justify-center gap-2 p-8 text-center"
    >
      <p className="font-medium">{t(failed ? 'knowledge.orgLoadFailedTitle' : 'knowledge.noOrgSelectedTitle')}</p>
      <p className="text-sm text-gray-500">{t(failed ? 'knowledge.orgLoadFailedDescription' : 'knowledge.noOrgSelectedDescription')}</p>
      {failed && (
        <button
          type="button"
          className="mt-2 rounded-md border px-3 py-1.5"
          onClick={() => {
            logger.info('[KB:LOAD] Retrying the organization load at the user request');
            void refreshOrganizations().catch(() => undefined);
          }}
        >
          {t('knowledge.orgLoadRetry')}
        </button>
      )}
    </section>
  );
}

// Asks the rights of listed documents in chunks of 100, each id once (a failed chunk may be asked
// again); answers the ids the person may delete.
function useDeletableDocuments(ids: readonly string[]): ReadonlySet<string> {
  const [deletable, setDeletable] = useState<ReadonlySet<string>>(new Set());
  const asked = useRef(new Set<string>());
  useEffect(() => {
    const fresh = ids.filter((id) => !asked.current.has(id));
    for (let i = 0; i < fresh.length; i += RIGHTS_CHUNK) {
      const chunk = fresh.slice(i, i + RIGHTS_CHUNK);
      for (const id of chunk) asked.current.add(id);
      invoke<unknown>('documents_capabilities_many', { ids: chunk }).then(
        (rows) => {
          const yes = (Array.isArray(rows) ? rows : [])
            .filter((r) => r && typeof r === 'object' && (r as Record<string, unknown>).can_delete === true)
            .map((r) => String((r as Record<string, unknown>).document_id ?? (r as Record<string, unknown>).id));
          if (yes.length > 0) setDeletable((d) => new Set([...d, ...yes]));
        },
        (reason) => {
          for (const id of chunk) asked.current.delete(id);
          logger.warn('[HUB-BULK] List rights unreadable', { error: errorText(reason) });
        },
      );
    }
  }, [ids]);
  return deletable;
}

function KnowledgeHub({ organizationId }: { organizationId: string }) {
  const navigate = useNavigate();
  const location = useLocation();
  const filters = useMemo(() => readFilters(location.search), [location.search]);
  const allowed = useMemo(() => lanesFor(filters), [filters]);
  const view = useChoice(viewMode);
  const notes = useNotes();

  // Documents made from this page go to the page's organisation; a create waits for the selection.
  const organizationSelected = useKnowledgeOrganization(organizationId);

  // `new` opens the create or upload dialog once and leaves the address.
  const [dialog, setDialog] = useState<'document' | 'upload' | null>(null);
  const newParam = new URLSearchParams(location.search).get('new');
  useEffect(() => {
    if (newParam !== 'document' && newParam !== 'upload') return;
    setDialog(newParam);
    const params = new URLSearchParams(location.search);
    params.delete('new');
    const query = params.toString().replace(/%2C/gi, ',');
    navigate({ pathname: '/knowledge', search: query ? `?${query}` : '' }, { replace: true });
  }, [newParam, location.search, navigate]);

  // The search text is applied once it has rested.
  const [query, setQuery] = useState('');
  const [applied, setApplied] = useState('');
  useEffect(() => {
    const timer = setTimeout(() => setApplied(query), HUB_SEARCH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [query]);
  const knowledge = useKnowledgePage();
  const firstSearch = useRef(true);
  const { search } = knowledge;
  useEffect(() => {
    if (firstSearch.current) {
      firstSearch.current = false;
      if (applied === '') return;
    }
    void search(applied);
  }, [applied, search]);

  // The lanes; items deleted here leave the list at once.
  const chats = useChatsLane(organizationId, applied);
  const notesLane = useNotesLane(applied);
  const [myDocs, sharedDocs] = useDocumentLanes({
    myDocuments: knowledge.myDocuments,
    sharedDocuments: knowledge.sharedDocuments,
    hasMore: knowledge.documentHasMore,
    isLoading: knowledge.isLoading,
    failed: { mine: knowledge.error !== null, shared: knowledge.error !== null },
    // eslint-disable-next-line react-hooks/exhaustive-deps -- only the loader function matters; the rest of the knowledge value changes with every page
    loadMore: useMemo(() => ({ mine: () => void knowledge.loadMore(), shared: () => void knowledge.loadMore() }), [knowledge.loadMore]),
  });
  const [removed, setRemoved] = useState<ReadonlySet<string>>(new Set());
  const byKey = useMemo<Record<LaneKey, HubLane>>(() => {
    const strip = (lane: HubLane): HubLane => (removed.size === 0 ? lane : { ...lane, items: lane.items.filter((i) => !removed.has(selectionKey(i))) });
    return { chats: strip(chats.lane), notes: strip(notesLane), myDocuments: strip(myDocs), sharedDocuments: strip(sharedDocs) };
  }, [chats.lane, notesLane, myDocs, sharedDocs, removed]);
  const lanes = useMemo(() => allowed.map((k) => byKey[k]), [allowed, byKey]);

  // The place: the reveal count, the selection and the scroll memory belong to it.
  const placeKey = useMemo(
    () => ['knowledge-hub', organizationId, filters.types.join(','), filters.ownership, applied.trim(), view],
    [organizationId, filters, applied, view],
  );
  const place = JSON.stringify(placeKey);
  const entry = location.key;
  const remembered = useMemo(() => hubScrollMemory.read(entry, placeKey), [entry, placeKey]);
  const [shownCount, revealMore] = useReveal(place, remembered?.shown ?? 0);
  const { shown, hasMore } = useMerged(lanes, shownCount, dateOfItem);
  const firstPages = lanes.some((l) => l.isLoading && l.items.length === 0);
  const failed = lanes.some((l) => l.failed);
  // Reads again each list whose read failed.
  const retryFailed = () => {
    if (byKey.chats.failed) void chats.reread();
    if (notes.status === 'error') void notes.reload();
    if (knowledge.error !== null) void knowledge.refresh();
  };

  useEffect(() => {
    hubDocumentOrder.set(shown.filter((i) => i.kind === 'document').map((i) => i.id));
  }, [shown]);

  // Selection.
  const deletable = useDeletableDocuments(useMemo(() => [...myDocs.items, ...sharedDocs.items].map((i) => i.id), [myDocs.items, sharedDocs.items]));
  const selectable = useCallback((item: HubItem) => item.kind !== 'document' || deletable.has(item.id), [deletable]);
  const [selection, setSelection] = useState<ReadonlyMap<string, string>>(new Map());
  const anchor = useRef<string | null>(null);
  const [confirming, setConfirming] = useState(false);
  const [report, setReport] = useState<{ deleted: number; failed: string[] } | null>(null);
  useEffect(() => {
    setSelection(new Map());
    anchor.current = null;
    setReport(null);
  }, [place]);
  // Items that leave the list leave the selection.
  useEffect(() => {
    setSelection((s) => {
      const keys = new Set(shown.map(selectionKey));
      const kept = [...s].filter(([k]) => keys.has(k));
      return kept.length === s.size ? s : new Map(kept);
    });
  }, [shown]);
  const toggle = (item: HubItem, shift: boolean) => {
    const key = selectionKey(item);
    setSelection((s) => {
      const next = new Map(s);
      const from = anchor.current ? shown.findIndex((i) => selectionKey(i) === anchor.current) : -1;
      const to = shown.findIndex((i) => selectionKey(i) === key);
      if (shift && from >= 0 && to >= 0) {
        const [a, b] = from < to ? [from, to] : [to, from];
        for (const i of shown.slice(a, b + 1)) if (selectable(i)) next.set(selectionKey(i), i.title);
      } else if (next.has(key)) next.delete(key);
      else next.set(key, item.title);
      return next;
    });
    anchor.current = key;
  };
  useEffect(() => {
    if (selection.size === 0) return;
    const onKey = (e: KeyboardEvent) => {
      // A menu or dialog open above the list takes the key.
      if (e.key === 'Escape' && !confirming && !e.defaultPrevented && !anyLayerOpen()) setSelection(new Map());
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [selection.size, confirming]);

  // Row actions.
  const { actions: rowActions, error: rowError, removeChat } = useRowActions(chats);

  // One at a time, in the shown order (items no longer shown last); a failure stays selected.
  const bulkDelete = async () => {
    setConfirming(false);
    const order = shown.map(selectionKey);
    const keys = [...selection.keys()].sort((a, b) => {
      const ia = order.indexOf(a);
      const ib = order.indexOf(b);
      return (ia < 0 ? Infinity : ia) - (ib < 0 ? Infinity : ib);
    });
    let deleted = 0;
    const failures: string[] = [];
    for (const key of keys) {
      const [kind, id] = [key.slice(0, key.indexOf(':')), key.slice(key.indexOf(':') + 1)];
      try {
        if (kind === 'document') await deleteDocument(id);
        else if (kind === 'chat') await removeChat(id);
        else await notes.deleteNote(id);
        deleted++;
        setRemoved((r) => new Set([...r, key]));
        setSelection((s) => {
          const next = new Map(s);
          next.delete(key);
          return next;
        });
      } catch (reason) {
        logger.warn('[HUB-BULK] Delete failed', { id: id.slice(0, 8), error: errorText(reason) });
        failures.push(selection.get(key) ?? id);
      }
    }
    setReport({ deleted, failed: failures });
  };

  // Every navigation away from the hub first closes a note open in the side panel through its close
  // guard, and happens only when that succeeds.
  const leave = async (to: string, keep?: string, replace = false) => {
    if (!(await releaseDockedNote(editorRegistry, location.search, keep))) return;
    navigate(to, { replace });
  };
  // Opening: a chat by its address, a note or document in the side panel or at its page.
  const open = async (item: HubItem) => {
    if (item.kind === 'chat') return leave(`/chat/${item.id}`);
    const kind = item.kind === 'note' ? 'note' : 'document';
    const mode = openModeFor(kind, location.pathname, location.search, readStoredMode());
    const to = openItemDestination(kind, item.id, mode, location.pathname, location.search);
    await leave(to.to, item.kind === 'note' ? item.id : undefined, to.replace);
  };

  const setFilters = (next: HubFilters) => navigate({ pathname: '/knowledge', search: writeFilters(location.search, next) }, { replace: true });

  // Scroll memory.
  const scroller = useRef<HTMLDivElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const sentinel = useRef<HTMLDivElement>(null);
  const scrolled = useRef(false);
  const visible = useRef<{ id: string; offset: number } | null>(null);
  const restoring = useRef<ScrollPlace | 'scroll-to-item' | null>(null);
  const rows = () => [...(list.current?.querySelectorAll<HTMLElement>('[data-item-id]') ?? [])];
  const measure = (): { id: string; offset: number } | null => {
    const area = scroller.current;
    if (!area) return null;
    const found = firstVisibleRow(rows(), area.getBoundingClientRect().top);
    return found ? { id: found.element.dataset.itemId!, offset: found.offset } : null;
  };
  const latestPlace = useRef({ entry, placeKey, shownCount });
  latestPlace.current = { entry, placeKey, shownCount };
  // Leaving (or changing place) after a scroll remembers where the list was.
  useLayoutEffect(() => {
    scrolled.current = false;
    restoring.current = remembered ?? (dockedItem(location.search) ? 'scroll-to-item' : null);
    return () => {
      if (!scrolled.current || !scroller.current) return;
      const p = latestPlace.current;
      // eslint-disable-next-line react-hooks/exhaustive-deps -- the place is written from the scroller as it is when the list is left
      hubScrollMemory.write(p.entry, p.placeKey, { top: scroller.current.scrollTop, row: measure(), shown: p.shownCount });
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- only a new entry or place restores or remembers; the search and the memory are read as they are then
  }, [entry, place]);
  const allDone = !lanes.some((l) => l.isLoading || l.hasMore);
  useLayoutEffect(() => {
    const goal = restoring.current;
    const area = scroller.current;
    if (!goal || !area || shown.length === 0) return;
    if (goal === 'scroll-to-item') {
      const id = dockedItem(location.search)?.id;
      const row = rows().find((r) => r.dataset.itemId === id);
      if (row) {
        row.scrollIntoView({ block: 'nearest' });
        restoring.current = null;
      } else if (allDone) restoring.current = null;
      return;
    }
    const row = goal.row ? rows().find((r) => r.dataset.itemId === goal.row!.id) : undefined;
    if (row) {
      area.scrollTop += row.getBoundingClientRect().top - area.getBoundingClientRect().top - goal.row!.offset;
      restoring.current = null;
    } else if (allDone) {
      area.scrollTop = goal.top;
      restoring.current = null;
    }
  });
  // A change of the list's width keeps the first visible row in place.
  useEffect(() => {
    const area = scroller.current;
    if (!area || typeof ResizeObserver === 'undefined') return;
    let width = area.clientWidth;
    const observer = new ResizeObserver(() => {
      if (area.clientWidth === width) return;
      width = area.clientWidth;
      const keep = visible.current;
      const row = keep && rows().find((r) => r.dataset.itemId === keep.id);
      if (keep && row) area.scrollTop += row.getBoundingClientRect().top - area.getBoundingClientRect().top - keep.offset;
    });
    observer.observe(area);
    return () => observer.disconnect();
  }, []);

  useNearEnd(sentinel, scroller, hasMore && shown.length > 0, revealMore);

  // The page's width decides between the filter rows and their menus.
  const pageRef = useRef<HTMLElement>(null);
  const [compact, setCompact] = useState(false);
  useEffect(() => {
    const el = pageRef.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => setCompact(el.clientWidth < COMPACT_FILTERS_PX));
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  const countLanes: CountLane[] = (['chats', 'notes', 'myDocuments', 'sharedDocuments'] as const).map((k) => ({
    key: k,
    loaded: byKey[k].items.length,
    hasMore: byKey[k].hasMore || byKey[k].isLoading,
    failed: byKey[k].failed,
  }));
  const ownerAllowed = lanesFor({ types: [], ownership: filters.ownership });
  const chosen = (filters.types.length === 1 ? filters.types[0] : 'all') as 'all' | HubType;
  const chooseType = (type: 'all' | HubType) => setFilters({ ...filters, types: type === 'all' ? [] : [type] });
  const typeChoices = (['all', ...HUB_TYPES] as const).map((value) => ({
    value,
    label:
      value === 'all'
        ? t(TYPE_TEXT.all)
        : typeLabel(t(TYPE_TEXT[value]), typeCount(value, countLanes, ownerAllowed, knowledge.totals, t('errors.countUnknown'))),
  }));
  const ownerChoices = (['all', 'mine', 'shared'] as const).map((value) => ({
    value,
    label: chosen === 'documents' ? ownerLabel(t(OWNER_TEXT[value]), ownerHint(value, knowledge.totals)) : t(OWNER_TEXT[value]),
  }));
  const typeFilterLabel = chosen === 'all' ? t('knowledgeHub.typeFilterLabel') : `${t('knowledgeHub.typeFilterLabel')}: ${t(TYPE_TEXT[chosen])}`;

  let empty: string | null = null;
  if (shown.length === 0 && !firstPages && !hasMore) empty = applied.trim() ? 'knowledgeHub.noResults' : 'knowledgeHub.empty';

  return (
    <section ref={pageRef} data-view="knowledge-hub" className="flex h-full min-h-0 flex-col">
      <header className="flex flex-col gap-3 px-6 pt-6">
        <div className="flex items-center gap-3">
          <h1 className="mr-auto text-xl font-semibold">{t('knowledgeHub.title')}</h1>
          <button
            type="button"
            data-action="create-document"
            className="flex items-center gap-1 rounded-md bg-gray-900 px-3 py-1.5 text-sm text-white"
            onClick={() => void leave('/documents/new')}
          >
            <Plus aria-hidden="true" className="h-4 w-4" />
            {t('knowledgeHub.createDocument')}
          </button>
        </div>
        <div className="flex items-center gap-2">
          <div className="relative flex-1">
            <input
              type="search"
              data-hub-search=""
              className="w-full rounded border px-2 py-1 pr-8"
              placeholder={t('knowledgeHub.searchPlaceholder')}
              aria-label={t('knowledgeHub.searchPlaceholder')}
              value={query}
              onChange={(e) => setQuery(e.target.value)}
              onKeyDown={(e) => e.key === 'Escape' && setQuery('')}
            />
            {query && (
              <button
                type="button"
                aria-label={t('knowledgeHub.clearSearch')}
                className="absolute right-1 top-1/2 -translate-y-1/2 rounded p-1 hover:bg-gray-100"
                onClick={() => setQuery('')}
              >
                <X aria-hidden="true" className="h-3.5 w-3.5" />
              </button>
            )}
          </div>
          <button
            type="button"
            data-action="view-switch"
            aria-label={t(view === 'grid' ? 'knowledge.viewAsList' : 'knowledge.viewAsGrid')}
            title={t(view === 'grid' ? 'knowledge.viewAsList' : 'knowledge.viewAsGrid')}
            className="rounded border p-1.5"
            onClick={() => viewMode.set(view === 'grid' ? 'list' : 'grid')}
          >
            {view === 'grid' ? <ListIcon aria-hidden="true" className="h-4 w-4" /> : <LayoutGrid aria-hidden="true" className="h-4 w-4" />}
          </button>
        </div>
        <div className="flex flex-wrap items-center gap-3 text-sm">
          {compact ? (
            <>
              <FilterMenu
                name="type"
                label={typeFilterLabel}
                width={TYPE_MENU_PX}
                choices={typeChoices}
                chosen={chosen}
                onChoose={(v) => chooseType(v as 'all' | HubType)}
              />
              <FilterMenu
                name="owner"
                label={`${t('knowledgeHub.ownershipFilterLabel')}: ${t(OWNER_TEXT[filters.ownership])}`}
                width={OWNER_MENU_PX}
                choices={ownerChoices}
                chosen={filters.ownership}
                onChoose={(v) => setFilters({ ...filters, ownership: v as Ownership })}
              />
            </>
          ) : (
            <>
              <span className="text-gray-500">{typeFilterLabel}</span>
              <div role="group" aria-label={t('knowledgeHub.typeFilterLabel')} className="flex gap-1">
                {typeChoices.map(({ value, label }) => (
                  <button
                    key={value}
                    type="button"
                    data-type-filter={value}
                    aria-pressed={chosen === value}
                    className={`rounded-full border px-3 py-1 ${chosen === value ? 'bg-gray-900 text-white' : 'hover:bg-gray-100'}`}
                    onClick={() => chooseType(value)}
                  >
                    {label}
                  </button>
                ))}
              </div>
              <div role="group" aria-label={t('knowledgeHub.ownershipFilterLabel')} className="flex gap-1">
                {ownerChoices.map(({ value, label }) => (
                  <button
                    key={value}
                    type="button"
                    data-owner-filter={value}
                    aria-pressed={filters.ownership === value}
                    className={`rounded-full border px-3 py-1 ${filters.ownership === value ? 'bg-gray-900 text-white' : 'hover:bg-gray-100'}`}
                    onClick={() => setFilters({ ...filters, ownership: value })}
                  >
                    {label}
                  </button>
                ))}
              </div>
            </>
          )}
        </div>
        {selection.size > 0 || report ? (
          <div data-bulk-bar="" role="status" className="flex items-center gap-2 rounded-md border bg-gray-50 px-3 py-1.5 text-sm">
            {selection.size > 0 && <span data-bulk-selected="">{t('knowledgeHub.bulkSelected', { count: selection.size })}</span>}
            {report && (
              <span data-bulk-report="">
                {t('knowledgeHub.bulkDeleted', { count: report.deleted })}
                {report.failed.length > 0 && ` ${t('knowledgeHub.bulkNotDeleted', { titles: report.failed.join(', ') })}`}
              </span>
            )}
            <span className="flex-1" />
            {selection.size > 0 && (
              <>
                <button type="button" data-action="bulk-delete" className="rounded-md bg-red-600 px-3 py-1 text-white" onClick={() => setConfirming(true)}>
                  {t('knowledgeHub.bulkDelete')}
                </button>
                <button type="button" data-action="bulk-cancel" className="rounded-md border px-3 py-1" onClick={() => setSelection(new Map())}>
                  {t('knowledgeHub.bulkCancel')}
                </button>
              </>
            )}
          </div>
        ) : null}
        {failed && (
          <div role="alert" data-load-failed="" className="flex items-center gap-3 text-sm text-red-700">
            <p data-load-failed-text="">{t('knowledgeHub.loadFailed')}</p>
            <button type="button" data-action="hub-retry" className="font-medium text-[#b45309] hover:underline" onClick={retryFailed}>
              {t('common.retry')}
            </button>
          </div>
        )}
        {rowError && (
          <p role="alert" className="text-sm text-red-700">
            {rowError}
          </p>
        )}
      </header>
      <div
        ref={scroller}
        data-hub-scroll=""
        className="min-h-0 flex-1 overflow-auto px-6 py-4"
        onScroll={() => {
          scrolled.current = true;
          visible.current = measure();
        }}
      >
        {empty ? (
          <p data-empty="" className="py-12 text-center text-gray-500">
            {t(empty)}
          </p>
        ) : (
          <div
            ref={list}
            data-hub-list={view}
            className={view === 'grid' ? 'grid grid-cols-[repeat(auto-fill,minmax(11rem,1fr))] gap-3' : 'flex flex-col gap-1'}
          >
            {shown.map((item) => (
              <HubItemView
                key={selectionKey(item)}
                item={item}
                view={view}
                selectable={selectable(item)}
                selected={selection.has(selectionKey(item))}
                onToggle={toggle}
                onOpen={(i) => void open(i)}
                menu={item.kind === 'document' ? <DocumentMenu doc={item.document} placement="row" /> : <RowMenu item={item} actions={rowActions} />}
              />
            ))}
            {(firstPages || hasMore) && <PlaceholderRows view={view} />}
          </div>
        )}
        <div ref={sentinel} data-hub-end="" className="h-px" />
        {hasMore && !canObserve() && (
          <button type="button" className="mx-auto mt-3 block rounded-md border px-3 py-1.5" onClick={revealMore}>
            {t('knowledgeHub.loadMore')}
          </button>
        )}
      </div>
      {confirming && (
        <Modal label={t('knowledgeHub.bulkConfirmTitle')} onDismiss={() => setConfirming(false)}>
          <h2 className="mb-2 font-semibold">{t('knowledgeHub.bulkConfirmTitle')}</h2>
          <p className="mb-4 text-sm text-gray-600">
            {selection.size === 1 ? t('knowledgeHub.bulkConfirmMessageOne') : t('knowledgeHub.bulkConfirmMessageOther', { count: selection.size })}
          </p>
          <div className="flex justify-end gap-2">
            <button type="button" className="rounded-md border px-3 py-1.5" onClick={() => setConfirming(false)}>
              {t('knowledgeHub.bulkCancel')}
            </button>
            <button type="button" data-action="bulk-confirm" className="rounded-md bg-red-600 px-3 py-1.5 text-white" onClick={() => void bulkDelete()}>
              {t('knowledgeHub.bulkDelete')}
            </button>
          </div>
        </Modal>
      )}
      {dialog === 'document' && <NewDocumentDialog organizationSelected={organizationSelected} onClose={() => setDialog(null)} onCreated={knowledge.refresh} />}
      {dialog === 'upload' && <UploadDialog organizationId={organizationId} onClose={() => setDialog(null)} onUploaded={() => void knowledge.refresh()} />}
    </section>
  );
}
