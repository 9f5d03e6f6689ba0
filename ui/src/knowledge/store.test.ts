import { describe, expect, it } from 'vitest';
import { normalizeDocument, type KnowledgeDoc } from './documents';
import { applyDocumentChange, type Lists } from './liveRules';
import { createFeedQueue } from './feed';
import { KnowledgeStore, type Invoke } from './store';

const ME = 'me';
const doc = (id: string, fields: Record<string, unknown> = {}): KnowledgeDoc =>
  normalizeDocument({ id, title: id, createdBy: 'other', isShared: true, sharedWithRoles: ['owner', 'admin', 'member'], ...fields });
const ids = (lists: Lists) => ({ mine: lists.myDocuments.map((d) => d.id), shared: lists.sharedDocuments.map((d) => d.id) });

describe('normalising a document', () => {
  it('reads missing flags and lists as the store needs them', () => {
    const d = normalizeDocument({ id: 'a', contentFormat: 'html' });
    expect(d).toMatchObject({ versionId: 'a', isStale: true, isShared: false, tags: [], sharedWithUsers: [], content_format: 'html', entityName: null });
    expect(normalizeDocument({ id: 'b', isStale: false, content_format: 'markdown' })).toMatchObject({ isStale: false, content_format: 'markdown' });
  });
});

describe('live changes', () => {
  const start: Lists = { myDocuments: [doc('m1', { createdBy: ME, createdAt: '2026-01-01' })], sharedDocuments: [doc('s1')] };
  const cases: [string, Record<string, unknown>, { mine: string[]; shared: string[] }][] = [
    ['INSERT own', { eventType: 'INSERT', document: { id: 'm2', createdBy: ME } }, { mine: ['m2', 'm1'], shared: ['s1'] }],
    ['INSERT own already listed', { eventType: 'INSERT', document: { id: 'm1', createdBy: ME } }, { mine: ['m1'], shared: ['s1'] }],
    ['INSERT another’s shared', { eventType: 'INSERT', document: { id: 's2', createdBy: 'x', isShared: true } }, { mine: ['m1'], shared: ['s2', 's1'] }],
    ['INSERT another’s private', { eventType: 'INSERT', document: { id: 'p', createdBy: 'x', isShared: false } }, { mine: ['m1'], shared: ['s1'] }],
    ['UPDATE visibility lost', { eventType: 'UPDATE', document: { id: 's1', createdBy: 'other', isShared: false } }, { mine: ['m1'], shared: [] }],
    [
      'UPDATE roles emptied',
      { eventType: 'UPDATE', document: { id: 's1', createdBy: 'other', isShared: true, sharedWithRoles: [] } },
      { mine: ['m1'], shared: [] },
    ],
    [
      'UPDATE named person stays',
      { eventType: 'UPDATE', document: { id: 's1', createdBy: 'other', isShared: true, sharedWithRoles: [], sharedWithUsers: [ME] } },
      { mine: ['m1'], shared: ['s1'] },
    ],
    [
      'UPDATE visibility gained',
      { eventType: 'UPDATE', document: { id: 's9', createdBy: 'x', isShared: true, sharedWithRoles: ['member'] } },
      { mine: ['m1'], shared: ['s9', 's1'] },
    ],
    ['UPDATE unlisted private', { eventType: 'UPDATE', document: { id: 'p', createdBy: 'x', isShared: false } }, { mine: ['m1'], shared: ['s1'] }],
    ['UPDATE own unlisted', { eventType: 'UPDATE', document: { id: 'm7', createdBy: ME, isShared: true } }, { mine: ['m1'], shared: ['s1'] }],
    ['DELETE', { eventType: 'DELETE', documentId: 'm1' }, { mine: [], shared: ['s1'] }],
    ['UNSHARE never touches mine', { eventType: 'UNSHARE', documentId: 'm1' }, { mine: ['m1'], shared: ['s1'] }],
    ['UNSHARE shared', { eventType: 'UNSHARE', documentId: 's1' }, { mine: ['m1'], shared: [] }],
  ];
  it.each(cases)('%s', (_name, change, expected) => {
    const next = applyDocumentChange(start, change, ME);
    expect(next && ids(next)).toEqual(expected);
  });

  it('merges the taken fields of an UPDATE and keeps the rest', () => {
    const next = applyDocumentChange(start, { eventType: 'UPDATE', document: { id: 'm1', createdBy: ME, title: 'Neu', isStale: false, createdAt: 'x' } }, ME)!;
    expect(next.myDocuments[0]).toMatchObject({ title: 'Neu', isStale: false, createdAt: '2026-01-01' });
    expect(next.myDocuments[0].createdBy).toBe(ME);
    const shared = applyDocumentChange(
      start,
      { eventType: 'UPDATE', document: { id: 's1', createdBy: 'other', isShared: true, sharedWithRoles: ['member'], title: 'T2' } },
      ME,
    )!;
    expect(shared.sharedDocuments[0].title).toBe('T2');
  });

  it('names unknown or incomplete events', () => {
    expect(applyDocumentChange(start, { eventType: 'UPSERT', document: {} }, ME)).toBeNull();
    expect(applyDocumentChange(start, { eventType: 'DELETE' }, ME)).toBeNull();
  });
});

// A scripted native side: each call waits until the test releases it.
function scripted() {
  const pending: { args: Record<string, unknown>; resolve: (v: unknown) => void; reject: (r: unknown) => void }[] = [];
  const invoke: Invoke = (_name, args) =>
    new Promise((resolve, reject) => pending.push({ args: args ?? {}, resolve: resolve as (v: unknown) => void, reject }));
  const answer = (i: number, docs: string[], more = false, next: unknown = null, total: unknown = docs.length) =>
    pending[i].resolve({ documents: docs.map((id) => ({ id })), hasMore: more, nextCursor: next, total });
  return { pending, invoke, answer };
}
const flush = () => new Promise((r) => setTimeout(r, 0));

describe('the store’s reads', () => {
  it('drops the old organisation’s first read when the organisation switched meanwhile', async () => {
    const native = scripted();
    const a = new KnowledgeStore('org-a', () => ME, native.invoke);
    const first = a.refresh();
    a.dispose();
    const b = new KnowledgeStore('org-b', () => ME, native.invoke);
    const second = b.refresh();
    expect(native.pending.map((p) => p.args.organizationId)).toEqual(['org-a', 'org-a', 'org-b', 'org-b']);
    native.answer(2, ['b1']);
    native.answer(3, []);
    await second;
    native.answer(0, ['a1']);
    native.answer(1, ['a2']);
    await first;
    expect(b.getState().myDocuments.map((d) => d.id)).toEqual(['b1']);
    expect(b.getState().isLoading).toBe(false);
    expect(a.getState().myDocuments).toEqual([]);
  });

  it('drops a load-more that a newer full read overtook, and a newer read wins', async () => {
    const native = scripted();
    const store = new KnowledgeStore('org', () => ME, native.invoke);
    const read = store.refresh();
    native.answer(0, ['m1'], true, { before: 't', beforeId: 'm1' }, 30);
    native.answer(1, ['s1'], false);
    await read;
    const more = store.loadMore();
    expect(native.pending[2].args).toMatchObject({ scope: 'mine', before: 't', beforeId: 'm1', limit: 20 });
    expect(native.pending).toHaveLength(3);
    const fresh = store.search('Blut');
    expect(native.pending[3].args).toMatchObject({ q: 'Blut', before: null });
    native.answer(2, ['m2']);
    await more;
    native.answer(3, ['m9']);
    native.answer(4, []);
    await fresh;
    expect(store.getState().myDocuments.map((d) => d.id)).toEqual(['m9']);
    expect(store.getState().isLoadingMore).toBe(false);
  });

  it('appends a page without doubles, keeps the total and carries the search', async () => {
    const native = scripted();
    const store = new KnowledgeStore('org', () => ME, native.invoke);
    const read = store.search('x');
    native.answer(0, ['m1', 'm2'], true, { before: 't', beforeId: 'm2' }, 30);
    native.answer(1, [], false);
    await read;
    const more = store.loadMore();
    expect(native.pending[2].args.q).toBe('x');
    native.pending[2].resolve({ documents: [{ id: 'm2' }, { id: 'm3' }], hasMore: false, nextCursor: null });
    await more;
    expect(store.getState().myDocuments.map((d) => d.id)).toEqual(['m1', 'm2', 'm3']);
    expect(store.getState().paging.mine).toEqual({ cursor: null, hasMore: false, total: 30 });
  });

  it.each([
    ['text', 'kaputt', 'kaputt'],
    ['error', new Error('weg'), 'weg'],
    ['other', { code: 1 }, 'Failed to fetch documents'],
  ])('a failing read (%s) sets the error and keeps the lists', async (_k, reason, shown) => {
    const native = scripted();
    const store = new KnowledgeStore('org', () => ME, native.invoke);
    const read = store.refresh();
    native.pending[0].reject(reason);
    native.answer(1, []);
    await read;
    expect(store.getState()).toMatchObject({ error: shown, isLoading: false, myDocuments: [] });
  });

  it('reads nothing without an organisation', async () => {
    const native = scripted();
    const store = new KnowledgeStore(null, () => ME, native.invoke);
    await store.refresh();
    expect(native.pending).toHaveLength(0);
    expect(store.getState().isLoading).toBe(false);
  });

  it('undoes a live registration that arrives after the store went away', async () => {
    let undone = 0;
    let release!: (u: () => void) => void;
    const store = new KnowledgeStore('org', () => ME, scripted().invoke);
    store.attachFeed(() => new Promise((r) => (release = r)));
    store.dispose();
    release(() => undone++);
    await flush();
    expect(undone).toBe(1);
  });
});

describe('the feed switch', () => {
  it('sends its commands one after another, a failure not stopping the queue', async () => {
    const sent: string[] = [];
    let release!: () => void;
    const invoke: Invoke = (name, args) => {
      sent.push(`${name} ${(args?.organizationId as string) ?? ''}`.trim());
      if (sent.length === 1) return new Promise((r) => (release = () => r(null as never)));
      if (sent.length === 2) return Promise.reject('offline');
      return Promise.resolve(null as never);
    };
    const queue = createFeedQueue(invoke);
    queue.follow('A');
    queue.follow('B');
    queue.follow(null);
    queue.follow(null);
    await flush();
    expect(sent).toEqual(['knowledge_subscribe_realtime A']);
    release();
    await queue.idle();
    expect(sent).toEqual(['knowledge_subscribe_realtime A', 'knowledge_subscribe_realtime B', 'knowledge_unsubscribe_realtime']);
    queue.close();
    await queue.idle();
    expect(sent).toHaveLength(3);
  });
});
