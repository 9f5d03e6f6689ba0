// The merged, revealed list of a set of lanes, for the hub, the sidebar feed and the search window.
import { useCallback, useEffect, useMemo, useRef, useState, type RefObject } from 'react';
import { createMerger, laneHasMore, needKey, type MergeLane } from './merge';

export const REVEAL_STEP = 20;
export const NEAR_END_PX = 400;

export interface LoadingLane<T> extends MergeLane<T> {
  loadMore: () => void;
}

// The merge recomputed on every change of the lanes; the lanes it needs are asked for their next page
// once per change of what is needed.
export function useMerged<T>(lanes: readonly LoadingLane<T>[], limit: number, dateOf: (item: T) => string | null | undefined) {
  const merger = useMemo(() => createMerger<T>(dateOf), [dateOf]);
  const merged = useMemo(() => merger(lanes, limit), [merger, lanes, limit]);
  const asked = useRef('');
  useEffect(() => {
    const key = needKey(merged.needMore, lanes);
    if (key === asked.current) return;
    asked.current = key;
    for (const k of merged.needMore) lanes.find((l) => l.key === k)?.loadMore();
  }, [merged, lanes]);
  const hasMore = merged.cut || lanes.some(laneHasMore);
  return { shown: merged.shown, hasMore };
}

// The reveal count: starts at the larger of 20 and `start`, again whenever `place` changes, and
// grows by 20.
export function useReveal(place: string, start = REVEAL_STEP) {
  const [state, setState] = useState({ place, count: Math.max(REVEAL_STEP, start) });
  const count = state.place === place ? state.count : Math.max(REVEAL_STEP, start);
  if (state.place !== place) setState({ place, count });
  const more = useCallback(() => setState((s) => ({ place: s.place, count: s.count + REVEAL_STEP })), []);
  return [count, more] as const;
}

export const canObserve = () => typeof IntersectionObserver !== 'undefined';

// Calls `onNear` when the sentinel comes within 400 px of the scroll area's view.
export function useNearEnd(sentinel: RefObject<Element | null>, root: RefObject<Element | null>, active: boolean, onNear: () => void): void {
  const latest = useRef(onNear);
  latest.current = onNear;
  useEffect(() => {
    if (!active || !sentinel.current || !canObserve()) return;
    const observer = new IntersectionObserver((entries) => entries.some((e) => e.isIntersecting) && latest.current(), {
      root: root.current,
      rootMargin: `${NEAR_END_PX}px`,
    });
    observer.observe(sentinel.current);
    return () => observer.disconnect();
  });
}
