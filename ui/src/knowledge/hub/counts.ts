// The counts of the type and owner filters.
import type { HubType, LaneKey, Ownership } from './filters';

export interface CountLane {
  key: LaneKey;
  loaded: number;
  hasMore: boolean;
  // The lane's read failed: what it holds is not all there is.
  failed?: boolean;
}

export interface DocumentTotals {
  mine: number | null;
  shared: number | null;
}

const TOTAL_OF: Partial<Record<LaneKey, keyof DocumentTotals>> = { myDocuments: 'mine', sharedDocuments: 'shared' };
const LANES_OF: Record<HubType, readonly LaneKey[]> = { chats: ['chats'], notes: ['notes'], documents: ['myDocuments', 'sharedDocuments'] };

// A type's count over the allowed lanes: the loaded items with "+" while a lane has more; for
// documents the store's totals when every allowed lane's total is known. A lane whose read failed
// makes the count `unknown` while nothing was loaded, and a lower bound ("+") otherwise, never 0.
export function typeCount(type: HubType, lanes: readonly CountLane[], allowed: readonly LaneKey[], totals: DocumentTotals, unknown = '?'): string {
  const mine = lanes.filter((l) => LANES_OF[type].includes(l.key) && allowed.includes(l.key));
  if (mine.some((l) => l.failed)) {
    const loaded = mine.reduce((sum, l) => sum + l.loaded, 0);
    return loaded === 0 ? unknown : `${loaded}+`;
  }
  if (type === 'documents' && mine.length > 0) {
    const known = mine.map((l) => totals[TOTAL_OF[l.key]!]);
    if (known.every((v) => v !== null)) return String(known.reduce<number>((a, b) => a + (b ?? 0), 0));
  }
  const loaded = mine.reduce((sum, l) => sum + l.loaded, 0);
  return `${loaded}${mine.some((l) => l.hasMore) ? '+' : ''}`;
}

// "Chats · 12+"
export const typeLabel = (text: string, count: string) => `${text} · ${count}`;

// The owner hints, shown only while the type filter is exactly documents; from the store's totals.
export function ownerHint(ownership: Ownership, totals: DocumentTotals): number | null {
  if (ownership === 'mine') return totals.mine;
  if (ownership === 'shared') return totals.shared;
  return totals.mine !== null && totals.shared !== null ? totals.mine + totals.shared : null;
}

export const ownerLabel = (text: string, count: number | null) => (count === null ? text : `${text}: ${count}`);
