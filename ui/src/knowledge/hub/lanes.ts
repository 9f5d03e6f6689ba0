// The hub's four lanes as hooks: the chats of the organisation, the notes of the notes views, and the
// two document lists of the knowledge store (or of the sidebar's light reader).
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import type { SessionSummary } from '../../chats';
import { listenTitleUpdates } from '../../core';
import { invoke, listen } from '../../core';
import { logger } from '../../core';
import { t } from '../../i18n';
import { useNotes } from '../notes/NotesProvider';
import type { NoteSummary } from '../notes/types';
import type { KnowledgeDoc } from '../documents';
import { readPage, type Paging } from '../store';
import type { LaneKey } from './filters';
import { chatItem, chatsMatching, documentItem, noteItem, sortChats, type HubItem, type Untitled } from './items';
import type { MergeLane } from './merge';

export interface HubLane extends MergeLane<HubItem> {
  key: LaneKey;
  loadMore: () => void;
}

export const NOTES_SEARCH_PAUSE_MS = 250;

export const untitledTexts = (): Untitled => ({
  chat: t('knowledgeHub.untitledChat'),
  note: t('knowledgeHub.untitledNote'),
  document: t('knowledgeHub.untitledDocument'),
});

const noop = () => {};

// The chats of the organisation, read whole when the organisation changes and again whenever a chat
// gets a new title or is deleted from the hub; never paged.
export function useChatsLane(organizationId: string | null, text: string) {
  const [state, setState] = useState<{ sessions: SessionSummary[]; loading: boolean; failed: boolean }>({ sessions: [], loading: true, failed: false });
  const [hidden, setHidden] = useState<ReadonlySet<string>>(new Set());
  const reads = useRef(0);
  const reread = useCallback(async () => {
    const mine = ++reads.current;
    if (!organizationId) {
      setState({ sessions: [], loading: false, failed: false });
      return;
    }
    try {
      const list = await invoke<SessionSummary[]>('list_sessions_for_search', { organizationId });
      if (mine === reads.current) setState({ sessions: sortChats(Array.isArray(list) ? list : []), loading: false, failed: false });
    } catch {
      logger.error('[KNOWLEDGE HUB] Could not read the chats list');
      if (mine === reads.current) setState({ sessions: [], loading: false, failed: true });
    }
  }, [organizationId]);
  useEffect(() => {
    setState({ sessions: [], loading: true, failed: false });
    void reread();
    const stop = listenTitleUpdates(() => void reread());
    return () => {
      // eslint-disable-next-line react-hooks/exhaustive-deps -- a counter of reads, not a rendered node: the cleanup is meant to bump the current one
      reads.current++;
      stop();
    };
  }, [reread]);
  const hide = useCallback((id: string) => setHidden((h) => new Set([...h, id])), []);
  const items = useMemo(() => {
    const untitled = untitledTexts();
    return chatsMatching(state.sessions, text)
      .filter((s) => !hidden.has(s.id))
      .map((s) => chatItem(s, untitled));
  }, [state.sessions, text, hidden]);
  const lane: HubLane = useMemo(
    () => ({ key: 'chats', items, hasMore: false, isLoading: state.loading, failed: state.failed, loadMore: noop }),
    [items, state.loading, state.failed],
  );
  return { lane, reread, hide };
}

// The notes of the notes views, with their live changes. A search text is asked 250 ms after it last
// changed and pages with the answer's cursor; the unfiltered list stays in the notes views and comes
// back when the text is cleared.
interface FilteredNotes {
  text: string;
  list: readonly NoteSummary[];
  cursor: string | null;
  failed: boolean;
}

export function useNotesLane(text: string): HubLane {
  const notes = useNotes();
  const [filtered, setFiltered] = useState<FilteredNotes | null>(null);
  const reads = useRef(0);
  const busy = useRef(false);
  const latest = useRef(filtered);
  latest.current = filtered;
  const { searchPage, onNoteSaved } = notes;
  useEffect(() => {
    const mine = ++reads.current;
    busy.current = false;
    if (text === '') {
      setFiltered(null);
      return;
    }
    const timer = setTimeout(() => {
      searchPage(text, null).then(
        (page) => mine === reads.current && setFiltered({ text, list: page.notes, cursor: page.nextCursor, failed: false }),
        () => mine === reads.current && setFiltered({ text, list: [], cursor: null, failed: true }),
      );
    }, NOTES_SEARCH_PAUSE_MS);
    return () => clearTimeout(timer);
  }, [text, searchPage]);
  // One further page of the search at a time; only notes not yet listed are added.
  const searchMore = useCallback(() => {
    const current = latest.current;
    if (!current || current.cursor === null || busy.current) return;
    busy.current = true;
    const mine = reads.current;
    searchPage(current.text, current.cursor)
      .then(
        (page) =>
          mine === reads.current &&
          setFiltered((f) => {
            if (!f) return f;
            const known = new Set(f.list.map((n) => n.id));
            return { ...f, list: [...f.list, ...page.notes.filter((n) => !known.has(n.id))], cursor: page.nextCursor };
          }),
        () => mine === reads.current && setFiltered((f) => f && { ...f, failed: true }),
      )
      .finally(() => {
        if (mine === reads.current) busy.current = false;
      });
  }, [searchPage]);
  // A saved note is replaced in place in the filtered list (the unfiltered one puts it first itself).
  useEffect(() => onNoteSaved((summary) => setFiltered((f) => f && { ...f, list: f.list.map((n) => (n.id === summary.id ? summary : n)) })), [onNoteSaved]);
  const searching = text !== '';
  const current = searching && filtered?.text === text ? filtered : null;
  // eslint-disable-next-line react-hooks/exhaustive-deps -- the list changes identity only when the notes or the filtered answer do
  const source = searching ? (current?.list ?? []) : notes.notes;
  const items = useMemo(() => {
    const untitled = untitledTexts();
    return source.filter((n) => !notes.deletedIds.has(n.id)).map((n) => noteItem(n, untitled));
  }, [source, notes.deletedIds]);
  const loadMore = notes.loadMore;
  return useMemo(
    () => ({
      key: 'notes',
      items,
      hasMore: searching ? current !== null && current.cursor !== null && !current.failed : notes.hasMore,
      isLoading: searching ? current === null : notes.status === 'loading',
      failed: searching ? current?.failed === true : notes.status === 'error',
      loadMore: searching ? searchMore : () => void loadMore(),
    }),
    [items, searching, notes.hasMore, current, notes.status, loadMore, searchMore],
  );
}

export interface DocumentLists {
  myDocuments: readonly KnowledgeDoc[];
  sharedDocuments: readonly KnowledgeDoc[];
  hasMore: { mine: boolean; shared: boolean };
  isLoading: boolean;
  failed: { mine: boolean; shared: boolean };
  loadMore: { mine: () => void; shared: () => void };
}

// The two document lanes; "shared" leaves out what "mine" holds.
export function useDocumentLanes(lists: DocumentLists): [HubLane, HubLane] {
  const { myDocuments, sharedDocuments } = lists;
  const mineItems = useMemo(() => {
    const untitled = untitledTexts();
    return myDocuments.map((d) => documentItem(d, untitled));
  }, [myDocuments]);
  const sharedItems = useMemo(() => {
    const untitled = untitledTexts();
    const own = new Set(myDocuments.map((d) => d.id));
    return sharedDocuments.filter((d) => !own.has(d.id)).map((d) => documentItem(d, untitled));
  }, [myDocuments, sharedDocuments]);
  const mine: HubLane = useMemo(
    () => ({
      key: 'myDocuments',
      items: mineItems,
      hasMore: lists.hasMore.mine,
      isLoading: lists.isLoading && mineItems.length === 0,
      failed: lists.failed.mine,
      loadMore: lists.loadMore.mine,
    }),
    [mineItems, lists.hasMore.mine, lists.isLoading, lists.failed.mine, lists.loadMore.mine],
  );
  const shared: HubLane = useMemo(
    () => ({
      key: 'sharedDocuments',
      items: sharedItems,
      hasMore: lists.hasMore.shared,
      isLoading: lists.isLoading && sharedItems.length === 0,
      failed: lists.failed.shared,
      loadMore: lists.loadMore.shared,
    }),
    [sharedItems, lists.hasMore.shared, lists.isLoading, lists.failed.shared, lists.loadMore.shared],
  );
  return [mine, shared];
}

// The sidebar feed's light reader: the first 20 of "mine" and of "shared", read again on every
// document change and on retry, with one load-more per lane at a time.
interface ReaderLane {
  docs: KnowledgeDoc[];
  paging: Paging;
  loading: boolean;
  failed: boolean;
}
const READER_START: ReaderLane = { docs: [], paging: { cursor: null, hasMore: false, total: null }, loading: true, failed: false };

export function useLightDocuments(organizationId: string | null): DocumentLists & { retry: () => void } {
  const [lanes, setLanes] = useState<{ mine: ReaderLane; shared: ReaderLane }>({ mine: READER_START, shared: READER_START });
  const generation = useRef(0);
  const busy = useRef({ mine: false, shared: false });
  const latest = useRef(lanes);
  latest.current = lanes;

  const readFirst = useCallback(() => {
    const mine = ++generation.current;
    busy.current = { mine: false, shared: false };
    if (!organizationId) {
      setLanes({ mine: { ...READER_START, loading: false }, shared: { ...READER_START, loading: false } });
      return;
    }
    for (const lane of ['mine', 'shared'] as const) {
      readPage(invoke, organizationId, lane, null, '').then(
        (page) =>
          mine === generation.current &&
          setLanes((l) => ({
            ...l,
            [lane]: { docs: page.documents, paging: { cursor: page.cursor, hasMore: page.hasMore, total: page.total }, loading: false, failed: false },
          })),
        () => mine === generation.current && setLanes((l) => ({ ...l, [lane]: { ...l[lane], loading: false, failed: true } })),
      );
    }
  }, [organizationId]);

  useEffect(() => {
    setLanes({ mine: READER_START, shared: READER_START });
    readFirst();
    let undo: (() => void) | null = null;
    let live = true;
    void Promise.resolve(listen('knowledge-document-changed', () => readFirst())).then((u) => (live ? (undo = u) : u()));
    return () => {
      live = false;
      // eslint-disable-next-line react-hooks/exhaustive-deps -- a counter of reads, not a rendered node: the cleanup is meant to bump the current one
      generation.current++;
      undo?.();
    };
  }, [readFirst]);

  const more = useCallback(
    (lane: 'mine' | 'shared') => {
      const state = latest.current[lane];
      if (!organizationId || busy.current[lane] || !state.paging.hasMore) return;
      busy.current[lane] = true;
      const mine = generation.current;
      readPage(invoke, organizationId, lane, state.paging.cursor, '')
        .then(
          (page) =>
            mine === generation.current &&
            setLanes((l) => {
              const known = new Set(l[lane].docs.map((d) => d.id));
              const docs = [...l[lane].docs, ...page.documents.filter((d) => !known.has(d.id))];
              return { ...l, [lane]: { docs, paging: { cursor: page.cursor, hasMore: page.hasMore, total: page.total }, loading: false, failed: false } };
            }),
          () => mine === generation.current && setLanes((l) => ({ ...l, [lane]: { ...l[lane], failed: true } })),
        )
        .finally(() => {
          if (mine === generation.current) busy.current[lane] = false;
        });
    },
    [organizationId],
  );
  const loadMore = useMemo(() => ({ mine: () => more('mine'), shared: () => more('shared') }), [more]);
  return {
    myDocuments: lanes.mine.docs,
    sharedDocuments: lanes.shared.docs,
    hasMore: { mine: lanes.mine.paging.hasMore, shared: lanes.shared.paging.hasMore },
    isLoading: lanes.mine.loading || lanes.shared.loading,
    failed: { mine: lanes.mine.failed, shared: lanes.shared.failed },
    loadMore,
    retry: readFirst,
  };
}
