// Where the hub's list was when it was left: per history entry and place, at most 50 places, the
// least recently written dropped first.
export interface ScrollPlace {
  top: number;
  row: { id: string; offset: number } | null;
  shown: number;
}

export class ScrollMemory {
  private readonly places = new Map<string, ScrollPlace>();

  constructor(private readonly limit = 50) {}

  private static key(entry: string, place: readonly unknown[]): string {
    return `${entry}\u0000${JSON.stringify(place)}`;
  }

  write(entry: string, place: readonly unknown[], value: ScrollPlace): void {
    const key = ScrollMemory.key(entry, place);
    this.places.delete(key);
    this.places.set(key, value);
    while (this.places.size > this.limit) this.places.delete(this.places.keys().next().value as string);
  }

  read(entry: string, place: readonly unknown[]): ScrollPlace | null {
    return this.places.get(ScrollMemory.key(entry, place)) ?? null;
  }

  get size(): number {
    return this.places.size;
  }
}

// The hub's memory for the window's lifetime, as the route memory holds its visited addresses.
export const hubScrollMemory = new ScrollMemory();

// The first row whose bottom edge lies below the top of the scroll area (rows in list order, so their
// bottoms only grow), found by halving.
export function firstVisibleRow(rows: readonly HTMLElement[], areaTop: number): { element: HTMLElement; offset: number } | null {
  let lo = 0;
  let hi = rows.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (rows[mid].getBoundingClientRect().bottom > areaTop) hi = mid;
    else lo = mid + 1;
  }
  const element = rows[lo];
  return element ? { element, offset: element.getBoundingClientRect().top - areaTop } : null;
}
