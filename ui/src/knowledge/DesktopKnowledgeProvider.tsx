// The knowledge store of the active organisation for the views: one store per organisation, started
// afresh on a change, so an answer for the old organisation can never land in the new lists.
import { createContext, useContext, useEffect, useMemo, useRef, useSyncExternalStore, type ReactNode } from 'react';
import { listen } from '../core';
import { getAuthState } from '../state';
import { useOrg } from '../state';
import type { KnowledgeDoc } from './documents';
import type { DocumentChange } from './liveRules';
import { KnowledgeStore, type Invoke } from './store';

export interface DesktopKnowledge {
  myDocuments: KnowledgeDoc[];
  sharedDocuments: KnowledgeDoc[];
  isLoading: boolean;
  error: string | null;
  refresh: () => Promise<void>;
  hasMore: boolean;
  documentHasMore: { mine: boolean; shared: boolean };
  isLoadingMore: boolean;
  loadMore: () => Promise<void>;
  search: (text: string) => Promise<void>;
  totals: { mine: number | null; shared: number | null };
  searchText: string;
}

const KnowledgeContext = createContext<{ store: KnowledgeStore } | null>(null);

const me = () => getAuthState().user?.id ?? null;

// The store for an organisation id, with its first read and its live listener running.
export function useKnowledgeStore(organizationId: string | null, invoke?: Invoke): KnowledgeStore {
  const store = useMemo(() => new KnowledgeStore(organizationId, me, invoke), [organizationId, invoke]);
  useEffect(() => store.start((handler) => listen<DocumentChange>('knowledge-document-changed', handler)), [store]);
  return store;
}

export function KnowledgeStoreProvider({ store, children }: { store: KnowledgeStore; children: ReactNode }) {
  const value = useMemo(() => ({ store }), [store]);
  return <KnowledgeContext.Provider value={value}>{children}</KnowledgeContext.Provider>;
}

export function DesktopKnowledgeProvider({ children }: { children: ReactNode }) {
  const { state } = useOrg();
  const store = useKnowledgeStore(state.activeOrg?.id ?? null);
  return <KnowledgeStoreProvider store={store}>{children}</KnowledgeStoreProvider>;
}

export function useDesktopKnowledge(): DesktopKnowledge {
  const holder = useContext(KnowledgeContext);
  if (!holder) throw new Error('useDesktopKnowledge must be used inside DesktopKnowledgeProvider');
  const { store } = holder;
  const s = useSyncExternalStore(store.subscribe, store.getState);
  return useMemo(
    () => ({
      myDocuments: s.myDocuments,
      sharedDocuments: s.sharedDocuments,
      isLoading: s.isLoading,
      error: s.error,
      refresh: store.refresh,
      hasMore: s.paging.mine.hasMore || s.paging.shared.hasMore,
      documentHasMore: { mine: s.paging.mine.hasMore, shared: s.paging.shared.hasMore },
      isLoadingMore: s.isLoadingMore,
      loadMore: store.loadMore,
      search: store.search,
      totals: { mine: s.paging.mine.total, shared: s.paging.shared.total },
      searchText: s.searchText,
    }),
    [s, store],
  );
}

// The knowledge page's view of the store: a first refresh unless a read runs, and a search that is
// undone when the page is left, so the other views see the unfiltered lists again.
export function useKnowledgePage(): DesktopKnowledge {
  const knowledge = useDesktopKnowledge();
  const searched = useRef(false);
  const latest = useRef(knowledge);
  latest.current = knowledge;
  useEffect(() => {
    if (!latest.current.isLoading) void latest.current.refresh();
    return () => {
      if (searched.current) void latest.current.search('');
    };
  }, []);
  const search = useMemo(
    () => (text: string) => {
      if (text !== '') searched.current = true;
      return latest.current.search(text);
    },
    [],
  );
  return useMemo(() => ({ ...knowledge, search }), [knowledge, search]);
}
