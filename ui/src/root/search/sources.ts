// The search window's readers: the chats read once and filtered here, and the paged notes and
// documents, asked 250 ms after the text last changed. The first page and the text's pages are counted
// apart: only the latest answer of each applies, so a text typed before the first page answers never
// drops it; a closed window (unmounted) applies none.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { invoke } from '../../core';
import { logger } from '../../core';
import type { LoadingLane } from '../../knowledge';
import { chatMatches, type Result } from './results';

export const SEARCH_PAUSE_MS = 250;

export interface Page<C> {
  results: Result[];
  cursor: C | null;
}

interface Listing<C> {
  query: string;
  results: Result[];
  cursor: C | null;
  loading: boolean;
  failed: boolean;
}

const start = <C>(query: string): Listing<C> => ({ query, results: [], cursor: null, loading: true, failed: false });

export function useChatSource(organizationId: string, text: string, enabled: boolean): LoadingLane<Result> {
  const [all, setAll] = useState<{ results: Result[]; loading: boolean }>({ results: [], loading: true });
  useEffect(() => {
    let live = true;
    invoke<Record<string, unknown>[]>('list_sessions', { organizationId }).then(
      (rows) =>
        live &&
        setAll({
          loading: false,
          results: (Array.isArray(rows) ? rows : []).map((r) => ({
            type: 'chat' as const,
            data: {
              id: String(r.id),
              title: typeof r.title === 'string' ? r.title : '',
              updated_at: typeof r.updated_at === 'string' ? r.updated_at : null,
              preview: typeof r.preview === 'string' ? r.preview : '',
            },
          })),
        }),
      () => {
        logger.warn('[SEARCH] Failed to fetch sessions');
        if (live) setAll({ results: [], loading: false });
      },
    );
    return () => {
      live = false;
    };
  }, [organizationId]);
  const items = useMemo(() => all.results.filter((r) => r.type === 'chat' && chatMatches(r.data, text)), [all.results, text]);
  return useMemo(
    () => ({ key: 'chats', items: enabled ? items : [], hasMore: false, isLoading: enabled && all.loading, failed: false, loadMore: () => {} }),
    [enabled, items, all.loading],
  );
}

// A paged source: the first page once per opening, the text's pages once it has rested; clearing the
// text shows the first listing again. A failed read leaves what is shown.
export function usePagedSource<C>(
  key: string,
  text: string,
  enabled: boolean,
  read: (query: string, cursor: C | null) => Promise<Page<C>>,
  hide: (r: Result) => boolean = () => false,
): LoadingLane<Result> & { loadingMore: boolean } {
  const [base, setBase] = useState<Listing<C>>(() => start(''));
  const [filtered, setFiltered] = useState<Listing<C> | null>(null);
  const [loadingMore, setLoadingMore] = useState(false);
  const firstReads = useRef(0);
  const queryReads = useRef(0);
  const busy = useRef(false);
  const live = useRef(true);
  const latest = useRef({ base, filtered, read });
  latest.current = { base, filtered, read };

  useEffect(() => {
    live.current = true;
    const mine = ++firstReads.current;
    latest.current.read('', null).then(
      (page) =>
        live.current && mine === firstReads.current && setBase({ query: '', results: page.results, cursor: page.cursor, loading: false, failed: false }),
      () => live.current && setBase((b) => ({ ...b, loading: false, failed: true })),
    );
    return () => {
      live.current = false;
    };
  }, []);

  const query = text.trim();
  useEffect(() => {
    if (query === '') {
      // A text's answer still under way is overtaken by the first listing.
      queryReads.current += 1;
      setFiltered(null);
      return;
    }
    const timer = setTimeout(() => {
      const mine = ++queryReads.current;
      setFiltered((f) => (f ? { ...f, loading: true } : start(query)));
      latest.current.read(query, null).then(
        (page) =>
          live.current && mine === queryReads.current && setFiltered({ query, results: page.results, cursor: page.cursor, loading: false, failed: false }),
        () => live.current && mine === queryReads.current && setFiltered((f) => f && { ...f, loading: false, failed: true }),
      );
    }, SEARCH_PAUSE_MS);
    return () => clearTimeout(timer);
  }, [query]);

  const current = query !== '' && filtered ? filtered : base;
  const loadMore = useCallback(() => {
    const { base: b, filtered: f, read: r } = latest.current;
    const listing = f ?? b;
    if (busy.current || listing.cursor === null) return;
    busy.current = true;
    setLoadingMore(true);
    const reads = f ? queryReads : firstReads;
    const mine = reads.current;
    const apply = f ? setFiltered : (fn: (l: Listing<C>) => Listing<C>) => setBase((l) => fn(l));
    r(listing.query, listing.cursor)
      .then(
        (page) => {
          if (!live.current || mine !== reads.current) return;
          apply((l: Listing<C> | null) => {
            if (!l) return l as unknown as Listing<C>;
            const known = new Set(l.results.map((x) => x.data.id));
            return { ...l, results: [...l.results, ...page.results.filter((x) => !known.has(x.data.id))], cursor: page.cursor };
          });
        },
        () => undefined,
      )
      .finally(() => {
        busy.current = false;
        if (live.current) setLoadingMore(false);
      });
  }, []);
  const items = useMemo(() => current.results.filter((r) => !hide(r)), [current.results, hide]);
  return useMemo(
    () => ({
      key,
      items: enabled ? items : [],
      hasMore: enabled && current.cursor !== null,
      isLoading: enabled && current.loading && current.results.length === 0,
      failed: current.failed && current.results.length === 0,
      loadMore,
      loadingMore,
    }),
    [key, enabled, items, current, loadMore, loadingMore],
  );
}
