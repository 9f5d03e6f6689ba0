import { describe, expect, it } from 'vitest';
import { ownerHint, ownerLabel, typeCount, typeLabel, type CountLane } from './counts';
import { lanesFor, readFilters, writeFilters } from './filters';
import { createMerger, laneHasMore, needKey, type MergeLane } from './merge';
import { dockedItem } from '../../hubItems/addresses';
import { ScrollMemory } from './scrollMemory';
import { menuLeft } from './FilterMenu';
import { EditorRegistry } from '../../hubItems/editors';
import { releaseDockedNote } from './leave';
import { noteItem } from './items';

type Item = { id: string; at: string | null };
const merge = createMerger<Item>((i) => i.at);

// "a3" is an item of lane a dated on the 3rd; "?" marks an unreadable date.
const items = (lane: string, days: (number | null)[]): Item[] =>
  days.map((d) => ({ id: `${lane}${d ?? '?'}`, at: d === null ? 'not a date' : `2026-03-${String(d).padStart(2, '0')}T10:00:00Z` }));
const lane = (key: string, days: (number | null)[], more = false, extra: Partial<MergeLane<Item>> = {}): MergeLane<Item> => ({
  key,
  items: items(key, days),
  hasMore: more,
  isLoading: false,
  failed: false,
  ...extra,
});
const ids = (list: Item[]) => list.map((i) => i.id);

describe('the lane merge with floors', () => {
  it.each([
    ['newest first across lanes', [lane('a', [9, 5]), lane('b', [7, 3])], 20, ['a9', 'b7', 'a5', 'b3'], false, []],
    ['the limit cuts the list', [lane('a', [9, 5]), lane('b', [7, 3])], 2, ['a9', 'b7'], true, []],
    // A lane with more whose oldest item is newer than the other lane's items stops the list there.
    ['a lane with more holds back older items', [lane('a', [9, 8], true), lane('b', [7, 3])], 20, ['a9', 'a8'], false, ['a']],
    ['items at the floor itself are shown', [lane('a', [9, 7], true), lane('b', [7, 3])], 20, ['a9', 'a7', 'b7'], false, ['a']],
    ['below the limit every lane with more is asked', [lane('a', [5], true), lane('b', [5], true)], 20, ['a5', 'b5'], false, ['a', 'b']],
    ['a lane with more and no dated item shows nothing', [lane('a', [null], true), lane('b', [7])], 20, [], false, ['a']],
    ['a loading lane without items shows nothing', [lane('a', [], false, { isLoading: true }), lane('b', [7])], 20, [], false, ['a']],
    ['a failed lane holds nothing back', [lane('a', [9], true, { failed: true }), lane('b', [7, 3])], 20, ['a9', 'b7', 'b3'], false, []],
    ['equal times keep lane order', [lane('a', [5]), lane('b', [5]), lane('c', [5])], 20, ['a5', 'b5', 'c5'], false, []],
    ['unreadable dates come last', [lane('a', [null, 4]), lane('b', [6])], 20, ['b6', 'a4', 'a?'], false, []],
    ['an unsorted lane is sorted', [lane('a', [2, 8, 5])], 20, ['a8', 'a5', 'a2'], false, []],
  ] as const)('%s', (_name, lanes, limit, shown, cut, needMore) => {
    const merged = merge(lanes as unknown as MergeLane<Item>[], limit);
    expect(ids(merged.shown)).toEqual(shown);
    expect(merged.cut).toBe(cut);
    expect(merged.needMore).toEqual(needMore);
  });

  it('shows the held items once the page of the lane with more arrives', () => {
    const first = [lane('a', [9, 8], true), lane('b', [7, 3])];
    expect(merge(first, 20).shown).toHaveLength(2);
    const arrived = [lane('a', [9, 8, 6, 2], false), first[1]];
    expect(ids(merge(arrived, 20).shown)).toEqual(['a9', 'a8', 'b7', 'a6', 'b3', 'a2']);
  });

  it('asks again only when a needed lane holds a different number of items', () => {
    const lanes = [lane('a', [9], true), lane('b', [4])];
    const key = needKey(merge(lanes, 20).needMore, lanes);
    expect(key).toBe('a:1');
    // An answer that added nothing gives the same key, so no second request.
    const same = [{ ...lanes[0], items: [...lanes[0].items] }, lanes[1]];
    expect(needKey(merge(same, 20).needMore, same)).toBe(key);
  });

  it.each([
    [{ hasMore: true, isLoading: false, failed: false }, true],
    [{ hasMore: false, isLoading: true, failed: false }, true],
    [{ hasMore: true, isLoading: true, failed: true }, false],
    [{ hasMore: false, isLoading: false, failed: false }, false],
  ])('a lane %j counts as having more: %s', (state, more) => expect(laneHasMore(state)).toBe(more));
});

describe('the filters of the address', () => {
  it.each([
    ['', [], 'all', ['chats', 'notes', 'myDocuments', 'sharedDocuments']],
    ['?type=notes,chats', ['notes'], 'all', ['notes']],
    ['?type=chats,notes,documents', [], 'all', ['chats', 'notes', 'myDocuments', 'sharedDocuments']],
    ['?type=bogus,documents', ['documents'], 'all', ['myDocuments', 'sharedDocuments']],
    ['?type=bogus', [], 'all', ['chats', 'notes', 'myDocuments', 'sharedDocuments']],
    ['?owner=everyone', [], 'all', ['chats', 'notes', 'myDocuments', 'sharedDocuments']],
    ['?owner=mine', [], 'mine', ['chats', 'notes', 'myDocuments']],
    ['?owner=shared', [], 'shared', ['sharedDocuments']],
    ['?type=chats&owner=shared', ['chats'], 'shared', []],
    ['?type=documents&owner=mine', ['documents'], 'mine', ['myDocuments']],
  ])('%s reads as types %j, owner %s, lanes %j', (search, types, ownership, lanes) => {
    const filters = readFilters(search);
    expect(filters).toEqual({ types, ownership });
    expect(lanesFor(filters)).toEqual(lanes);
  });

  it.each([
    ['?type=chats,notes&q=1', { types: ['notes'], ownership: 'all' }, '?type=notes&q=1'],
    ['?type=notes&owner=mine', { types: [], ownership: 'all' }, ''],
    ['?doc=x', { types: ['documents'], ownership: 'shared' }, '?doc=x&type=documents&owner=shared'],
  ] as const)('writing into %s gives %s', (search, filters, written) => {
    expect(writeFilters(search, { types: [...filters.types], ownership: filters.ownership })).toBe(written);
  });

  it('keeps commas unescaped when it writes the address', () => {
    expect(writeFilters('?tags=a,b', { types: [], ownership: 'mine' })).toBe('?tags=a,b&owner=mine');
  });

  const ID = '0b9a0f4e-3c1d-4e2f-9a8b-7c6d5e4f3a2b';
  it.each([
    [`?doc=${ID}`, { kind: 'document', id: ID }],
    [`?note=${ID}`, { kind: 'note', id: ID }],
    [`?doc=${ID}&note=${ID}`, null],
  ])('%s opens %j in the side panel', (search, docked) => expect(dockedItem(search)).toEqual(docked));
});

describe('the counts', () => {
  const lanes: CountLane[] = [
    { key: 'chats', loaded: 12, hasMore: false },
    { key: 'notes', loaded: 20, hasMore: true },
    { key: 'myDocuments', loaded: 20, hasMore: true },
    { key: 'sharedDocuments', loaded: 3, hasMore: false },
  ];
  const all = ['chats', 'notes', 'myDocuments', 'sharedDocuments'] as const;
  it.each([
    ['chats', all, { mine: null, shared: null }, '12'],
    ['notes', all, { mine: null, shared: null }, '20+'],
    ['documents', all, { mine: 41, shared: 3 }, '44'],
    ['documents', all, { mine: 41, shared: null }, '23+'],
    ['documents', ['myDocuments'], { mine: 41, shared: null }, '41'],
    ['documents', ['sharedDocuments'], { mine: null, shared: null }, '3'],
    ['chats', ['sharedDocuments'], { mine: 1, shared: 1 }, '0'],
  ] as const)('%s over %j with totals %j counts %s', (type, allowed, totals, count) => {
    expect(typeCount(type, lanes, allowed, totals)).toBe(count);
  });

  // A failed read is never counted as none.
  it.each([
    ['notes', [{ key: 'notes', loaded: 0, hasMore: false, failed: true }], 'unbekannt'],
    ['notes', [{ key: 'notes', loaded: 7, hasMore: false, failed: true }], '7+'],
    [
      'documents',
      [
        { key: 'myDocuments', loaded: 0, hasMore: false, failed: true },
        { key: 'sharedDocuments', loaded: 2, hasMore: false },
      ],
      '2+',
    ],
    ['chats', [{ key: 'chats', loaded: 0, hasMore: false, failed: true }], 'unbekannt'],
  ] as const)('%s with a failed lane %j counts %s', (type, failedLanes, count) => {
    expect(typeCount(type, failedLanes, all, { mine: 3, shared: 2 }, 'unbekannt')).toBe(count);
  });

  it('labels a type with a middle dot and an owner with a colon', () => {
    expect(typeLabel('Chats', '12+')).toBe('Chats · 12+');
    expect(ownerLabel('Mine', ownerHint('mine', { mine: 4, shared: 2 }))).toBe('Mine: 4');
    expect(ownerLabel('All', ownerHint('all', { mine: 4, shared: 2 }))).toBe('All: 6');
    expect(ownerLabel('All', ownerHint('all', { mine: 4, shared: null }))).toBe('All');
  });
});

describe('the scroll memory', () => {
  it('keeps 50 places and drops the least recently written first', () => {
    const memory = new ScrollMemory();
    for (let i = 0; i < 51; i++) memory.write(`e${i}`, ['knowledge-hub', 'o1'], { top: i, row: null, shown: 20 });
    expect(memory.size).toBe(50);
    expect(memory.read('e0', ['knowledge-hub', 'o1'])).toBeNull();
    memory.write('e1', ['knowledge-hub', 'o1'], { top: 99, row: null, shown: 40 });
    memory.write('e51', ['knowledge-hub', 'o1'], { top: 1, row: null, shown: 20 });
    expect(memory.read('e1', ['knowledge-hub', 'o1'])?.top).toBe(99);
    expect(memory.read('e2', ['knowledge-hub', 'o1'])).toBeNull();
    expect(memory.read('e1', ['knowledge-hub', 'o2'])).toBeNull();
  });
});

describe('the compact filter menus', () => {
  it.each([
    [{ left: 500, right: 560 }, 240, 320], // ends at its button's right edge
    [{ left: 40, right: 100 }, 240, 40], // would end 140 px left of the window: starts at the button
    [{ left: 10, right: 216 }, 208, 8], // exactly 8 px from the edge is allowed
  ])('a button at %j with a menu %i px wide puts it at %i', (button, width, left) => expect(menuLeft(button, width)).toBe(left));
});

describe('leaving with a note open in the side panel', () => {
  const N1 = '11111111-1111-4111-8111-111111111111';
  const N2 = '22222222-2222-4222-8222-222222222222';
  const D1 = '33333333-3333-4333-8333-333333333333';
  const editor = (clean: boolean, flushFails = false) => ({
    flush: async () => (flushFails ? Promise.reject(new Error('offline')) : undefined),
    isClean: () => clean,
  });
  it.each([
    ['nothing docked', '?type=chats', undefined, null, true],
    ['a docked document is not a note', `?doc=${D1}`, undefined, editor(false), true],
    ['the docked note itself is opened again', `?note=${N1}`, N1, editor(false), true],
    ['a docked note that saves', `?note=${N1}`, undefined, editor(true), true],
    ['a docked note whose save fails', `?note=${N1}`, undefined, editor(true, true), false],
    ['a docked note left unsaved', `?note=${N1}`, N2, editor(false), false],
  ] as const)('%s', async (_name, search, keep, open, goes) => {
    const registry = new EditorRegistry();
    if (open) {
      registry.registerEditor(N1, open);
      registry.registerEditor(D1, open);
    }
    expect(await releaseDockedNote(registry, search, keep)).toBe(goes);
  });
});

describe('a note card', () => {
  it.each([
    ['markup becomes plain text', '<p>Teambesprechung <b>Montag</b></p><p>Punkte</p>', 'Teambesprechung Montag Punkte'],
    ['plain text stays', 'Schon Text', 'Schon Text'],
  ])('%s', (_name, preview, excerpt) => {
    const item = noteItem({ id: 'n', title: 'T', preview, updatedAt: null } as never, { chat: '', note: '', document: '' });
    expect(item.kind === 'note' && item.preview).toBe(excerpt);
  });
});
