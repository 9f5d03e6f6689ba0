// The merge of the hub's lanes into one list, newest first, shared by the hub page, the sidebar feed
// and the search window. A lane that can still load more has a floor (its oldest loaded time): nothing
// older than a floor is shown, since an item that lane has not loaded yet could belong before it.

export interface MergeLane<T> {
  key: string;
  items: readonly T[];
  hasMore: boolean;
  isLoading: boolean;
  failed: boolean;
}

export interface Merged<T> {
  // The items to show, at most the limit.
  shown: T[];
  // More items could be shown without loading anything (the limit cut the list).
  cut: boolean;
  // The lanes whose next page is needed before the list can go on.
  needMore: string[];
}

// A failed lane never holds the list back; one still loading or with pages left does.
export const laneHasMore = (lane: Pick<MergeLane<unknown>, 'hasMore' | 'isLoading' | 'failed'>) => !lane.failed && (lane.hasMore || lane.isLoading);

interface LaneTimes {
  times: Float64Array;
  // The lane's indices newest first (equal times keep the lane's order); null when already so.
  order: Int32Array | null;
  oldest: number;
}

// Unreadable dates count as older than everything.
function timeOf(text: string | null | undefined): number {
  if (!text) return -Infinity;
  const ms = Date.parse(text);
  return Number.isNaN(ms) ? -Infinity : ms;
}

// A merger remembers the times of each lane's item list it has seen (by identity: lists are never
// changed in place), so a change of one lane costs only that lane's dates.
export function createMerger<T>(dateOf: (item: T) => string | null | undefined) {
  const cache = new WeakMap<readonly T[], LaneTimes>();

  const timesOf = (items: readonly T[]): LaneTimes => {
    const known = cache.get(items);
    if (known) return known;
    const times = new Float64Array(items.length);
    let sorted = true;
    let oldest = Infinity;
    for (let i = 0; i < items.length; i++) {
      const t = timeOf(dateOf(items[i]));
      times[i] = t;
      if (t !== -Infinity && t < oldest) oldest = t;
      if (i > 0 && t > times[i - 1]) sorted = false;
    }
    let order: Int32Array | null = null;
    if (!sorted) {
      order = Int32Array.from(items.keys());
      // Array.prototype.sort is stable, so equal times keep the lane's order.
      order.sort((a, b) => (times[b] > times[a] ? 1 : times[b] < times[a] ? -1 : a - b));
    }
    const entry = { times, order, oldest };
    cache.set(items, entry);
    return entry;
  };

  return function merge(lanes: readonly MergeLane<T>[], limit: number): Merged<T> {
    const n = lanes.length;
    const prepared = lanes.map((lane) => timesOf(lane.items));
    // A lane with more but nothing dated has a floor newer than everything.
    const floors = lanes.map((lane, i) => (laneHasMore(lane) ? (prepared[i].oldest === Infinity ? Infinity : prepared[i].oldest) : -Infinity));
    const highestFloor = Math.max(-Infinity, ...floors);
    const heads = new Array<number>(n).fill(0);
    const shown: T[] = [];
    for (;;) {
      let best = -1;
      let bestTime = -Infinity;
      for (let l = 0; l < n; l++) {
        const p = prepared[l];
        if (heads[l] >= p.times.length) continue;
        const at = p.order ? p.order[heads[l]] : heads[l];
        const t = p.times[at];
        // Strictly newer wins, so equal times keep lane order.
        if (best === -1 || t > bestTime) {
          best = l;
          bestTime = t;
        }
      }
      if (best === -1) {
        // Everything taken below the limit: every lane with more is needed.
        return { shown, cut: false, needMore: lanes.filter(laneHasMore).map((l) => l.key) };
      }
      if (bestTime < highestFloor) {
        return { shown, cut: false, needMore: lanes.filter((_, l) => bestTime < floors[l]).map((l) => l.key) };
      }
      if (shown.length >= limit) return { shown, cut: true, needMore: [] };
      const p = prepared[best];
      shown.push(lanes[best].items[p.order ? p.order[heads[best]] : heads[best]]);
      heads[best]++;
    }
  };
}

// The key of a load-more request: the lanes needed with how many items each holds. A request is made
// only when it changes, so an answer that adds nothing does not ask again.
export function needKey(needMore: readonly string[], lanes: readonly MergeLane<unknown>[]): string {
  return needMore.map((key) => `${key}:${lanes.find((l) => l.key === key)?.items.length ?? 0}`).join(',');
}
