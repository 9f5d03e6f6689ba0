// The knowledge document store of one organisation: the lanes "mine" and "shared", read page by page
// from the native core, searched on the server and kept current by the live feed. Framework-free, so
// the version races are tested without a view; DesktopKnowledgeProvider binds it to React.
import { errorText, invoke as bridgeInvoke } from '../core';
import { logger } from '../core';
import { normalizeDocument, type KnowledgeDoc } from './documents';
import { applyDocumentChange, type DocumentChange } from './liveRules';

export const PAGE_SIZE = 20;
export type Scope = 'mine' | 'shared' | 'all';
export type Lane = 'mine' | 'shared';

export interface Paging {
  cursor: { before: string | null; beforeId: string | null } | null;
  hasMore: boolean;
  total: number | null;
}

export const INITIAL_PAGING: Paging = { cursor: null, hasMore: false, total: null };

export interface KnowledgeState {
  myDocuments: KnowledgeDoc[];
  sharedDocuments: KnowledgeDoc[];
  isLoading: boolean;
  error: string | null;
  searchText: string;
  paging: Record<Lane, Paging>;
  isLoadingMore: boolean;
}

export interface Page {
  documents: KnowledgeDoc[];
  hasMore: boolean;
  cursor: Paging['cursor'];
  total: number | null;
}

export type Invoke = <T>(name: string, args?: Record<string, unknown>) => Promise<T>;

// The opaque cursor of the answer; the command takes it back as `before` and `beforeId`.
function readCursor(next: unknown): Paging['cursor'] {
  if (!next || typeof next !== 'object') return null;
  const c = next as Record<string, unknown>;
  const before = typeof c.before === 'string' ? c.before : null;
  const beforeId = typeof c.beforeId === 'string' ? c.beforeId : null;
  return before === null && beforeId === null ? null : { before, beforeId };
}

export async function readPage(invoke: Invoke, organizationId: string, scope: Scope, cursor: Paging['cursor'], searchText: string): Promise<Page> {
  const answer = await invoke<Record<string, unknown>>('knowledge_list_documents', {
    organizationId,
    scope,
    limit: PAGE_SIZE,
    sessionId: null,
    before: cursor?.before ?? null,
    beforeId: cursor?.beforeId ?? null,
    q: searchText === '' ? null : searchText,
  });
  const documents = Array.isArray(answer?.documents) ? answer.documents.map(normalizeDocument) : [];
  return {
    documents,
    hasMore: Boolean(answer?.hasMore),
    cursor: readCursor(answer?.nextCursor),
    total: typeof answer?.total === 'number' ? answer.total : null,
  };
}

export function failureText(reason: unknown): string {
  if (typeof reason === 'string') return reason;
  if (reason instanceof Error) return reason.message;
  return 'Failed to fetch documents';
}

const laneOf = (p: Page): Paging => ({ cursor: p.cursor, hasMore: p.hasMore, total: p.total });

export class KnowledgeStore {
  private state: KnowledgeState;
  private version = 0;
  private readonly listeners = new Set<() => void>();
  private unlisten: (() => void) | null = null;
  private disposed = false;
  private generation = 0;

  constructor(
    readonly organizationId: string | null,
    private readonly me: () => string | null,
    private readonly invoke: Invoke = bridgeInvoke,
  ) {
    this.state = {
      myDocuments: [],
      sharedDocuments: [],
      isLoading: true,
      error: null,
      searchText: '',
      paging: { mine: INITIAL_PAGING, shared: INITIAL_PAGING },
      isLoadingMore: false,
    };
  }

  getState = (): KnowledgeState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private set(patch: Partial<KnowledgeState>): void {
    this.state = { ...this.state, ...patch };
    for (const l of this.listeners) l();
  }

  // Registers the live listener; a registration that arrives after the store stopped (or started
  // again) is undone, so no stale listener stays.
  attachFeed(listen: (handler: (change: DocumentChange) => void) => Promise<() => void> | (() => void)): void {
    if (!this.organizationId) return;
    const generation = this.generation;
    void Promise.resolve(listen((change) => this.handleChange(change))).then((undo) => {
      if (this.disposed || generation !== this.generation) undo();
      else this.unlisten = undo;
    });
  }

  // Starts the store: the live listener and the first read. The function it gives back stops it; a
  // stopped store may be started again (a view mounted twice in development does exactly that).
  start(listen: (handler: (change: DocumentChange) => void) => Promise<() => void> | (() => void)): () => void {
    this.disposed = false;
    this.generation += 1;
    this.attachFeed(listen);
    void this.refresh();
    return () => this.dispose();
  }

  dispose(): void {
    this.disposed = true;
    this.generation += 1;
    // Answers still in flight are dropped by the version check.
    this.version += 1;
    this.unlisten?.();
    this.unlisten = null;
  }

  handleChange(change: DocumentChange): void {
    try {
      const next = applyDocumentChange(this.state, change, this.me());
      if (next === null) {
        logger.warn('[APP:KNOWLEDGE] Unknown event type or missing data', { eventType: change?.eventType });
        return;
      }
      if (next.myDocuments !== this.state.myDocuments || next.sharedDocuments !== this.state.sharedDocuments) {
        this.set({ myDocuments: next.myDocuments, sharedDocuments: next.sharedDocuments });
      }
    } catch (reason) {
      logger.error('[APP:KNOWLEDGE] Live change failed', { error: errorText(reason) });
    }
  }

  refresh = async (): Promise<void> => {
    const org = this.organizationId;
    if (!org) {
      this.set({ myDocuments: [], sharedDocuments: [], isLoading: false });
      return;
    }
    this.set({ isLoading: true, error: null });
    const mine = ++this.version;
    const q = this.state.searchText;
    try {
      const [own, shared] = await Promise.all([readPage(this.invoke, org, 'mine', null, q), readPage(this.invoke, org, 'shared', null, q)]);
      if (mine !== this.version) {
        logger.info('[APP:KNOWLEDGE] Discarding a read that newer state overtook');
        return;
      }
      this.set({
        myDocuments: own.documents,
        sharedDocuments: shared.documents,
        paging: { mine: laneOf(own), shared: laneOf(shared) },
      });
    } catch (reason) {
      if (mine === this.version) this.set({ error: failureText(reason) });
    } finally {
      // A newer read owns the flag; an overtaken one leaves it to that read.
      if (mine === this.version) this.set({ isLoading: false });
    }
  };

  get isReading(): boolean {
    return this.state.isLoading;
  }

  loadMore = async (): Promise<void> => {
    const org = this.organizationId;
    const { paging, isLoadingMore, searchText } = this.state;
    if (!org || isLoadingMore || (!paging.mine.hasMore && !paging.shared.hasMore)) return;
    this.set({ isLoadingMore: true });
    const mine = ++this.version;
    const lanes = (['mine', 'shared'] as const).filter((lane) => paging[lane].hasMore);
    try {
      const pages = await Promise.all(lanes.map((lane) => readPage(this.invoke, org, lane, paging[lane].cursor, searchText)));
      if (mine !== this.version) {
        logger.info('[APP:KNOWLEDGE] Discarding a page that newer state overtook');
        return;
      }
      let { myDocuments, sharedDocuments } = this.state;
      const nextPaging = { ...this.state.paging };
      lanes.forEach((lane, i) => {
        const page = pages[i];
        const list = lane === 'mine' ? myDocuments : sharedDocuments;
        const known = new Set(list.map((d) => d.id));
        const grown = [...list, ...page.documents.filter((d) => !known.has(d.id))];
        if (lane === 'mine') myDocuments = grown;
        else sharedDocuments = grown;
        nextPaging[lane] = { cursor: page.cursor, hasMore: page.hasMore, total: page.total ?? nextPaging[lane].total };
      });
      this.set({ myDocuments, sharedDocuments, paging: nextPaging });
    } catch (reason) {
      logger.error('[APP:KNOWLEDGE] Load more failed', { error: errorText(reason) });
      this.set({ error: failureText(reason) });
    } finally {
      this.set({ isLoadingMore: false });
    }
  };

  search = (searchText: string): Promise<void> => {
    this.set({ searchText, paging: { mine: INITIAL_PAGING, shared: INITIAL_PAGING } });
    return this.refresh();
  };
}
