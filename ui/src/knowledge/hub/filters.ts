// The hub's filters as the address carries them, and the lanes they allow.
export type HubType = 'chats' | 'notes' | 'documents';
export type Ownership = 'all' | 'mine' | 'shared';
export type LaneKey = 'chats' | 'notes' | 'myDocuments' | 'sharedDocuments';

export const LANE_ORDER: readonly LaneKey[] = ['chats', 'notes', 'myDocuments', 'sharedDocuments'];
export const HUB_TYPES: readonly HubType[] = ['chats', 'notes', 'documents'];

export interface HubFilters {
  // No type (everything) or exactly one.
  types: HubType[];
  ownership: Ownership;
}

const isType = (word: string): word is HubType => (HUB_TYPES as readonly string[]).includes(word);

// `type`: the first valid word of a comma-separated value; naming all three is no filter.
export function readTypes(value: string | null): HubType[] {
  const words = (value ?? '')
    .split(',')
    .map((w) => w.trim())
    .filter(isType);
  if (words.length === 0 || HUB_TYPES.every((t) => words.includes(t))) return [];
  return [words[0]];
}

export function readOwnership(value: string | null): Ownership {
  return value === 'mine' || value === 'shared' ? value : 'all';
}

export function readFilters(search: string): HubFilters {
  const params = new URLSearchParams(search);
  return { types: readTypes(params.get('type')), ownership: readOwnership(params.get('owner')) };
}

// The query with the filters written in; other parameters stay. Commas stay unescaped.
export function writeFilters(search: string, filters: HubFilters): string {
  const params = new URLSearchParams(search);
  if (filters.types.length === 1) params.set('type', filters.types[0]);
  else params.delete('type');
  if (filters.ownership === 'all') params.delete('owner');
  else params.set('owner', filters.ownership);
  const query = params.toString().replace(/%2C/gi, ',');
  return query ? `?${query}` : '';
}

const BY_TYPE: Record<HubType, readonly LaneKey[]> = {
  chats: ['chats'],
  notes: ['notes'],
  documents: ['myDocuments', 'sharedDocuments'],
};
const BY_OWNER: Record<Ownership, readonly LaneKey[]> = {
  all: LANE_ORDER,
  mine: ['chats', 'notes', 'myDocuments'],
  shared: ['sharedDocuments'],
};

// The lanes both filters allow, in the fixed order.
export function lanesFor(filters: HubFilters): LaneKey[] {
  const byType = filters.types.length === 1 ? BY_TYPE[filters.types[0]] : LANE_ORDER;
  return LANE_ORDER.filter((k) => byType.includes(k) && BY_OWNER[filters.ownership].includes(k));
}

// The lanes of a focus or scope word ("all" or a type).
export function lanesOfFocus(focus: 'all' | HubType): LaneKey[] {
  return lanesFor({ types: focus === 'all' ? [] : [focus], ownership: 'all' });
}
