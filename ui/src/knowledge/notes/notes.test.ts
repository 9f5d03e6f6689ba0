import { afterEach, describe, expect, it, vi } from 'vitest';
import type { AutosaveState } from '../autosave/autosaver';
import { logger } from '../../core/logger';
import { toNoteChange, startNotesChangeFeed } from './changeFeed';
import { judgeDraft, type DraftDecision } from './decision';
import { DraftBook } from './draftBook';
import { decideEditorChange, type EditorDecision } from './editorDecision';
import { mergeRefresh, upsertSummary } from './listState';
import { NoteCache } from './noteCache';
import { DraftKeeper, NoteSaver } from './noteSaver';
import { openNote } from './openNote';
import { sweepDrafts } from './sweep';
import { draft, note, notesServer } from '../../testing/notesServer';
import { previewOf, coverImageOf, type NoteChange, type NoteSummary } from './types';

const settle = async (rounds = 10) => {
  for (let i = 0; i < rounds; i++) await Promise.resolve();
};

afterEach(() => {
  vi.useRealTimers();
});

describe('the draft decision', () => {
  const cases: Array<[string, Parameters<typeof judgeDraft>[0], number | null, DraftDecision]> = [
    ['server unreadable', 'unreadable', 3, 'retry'],
    ['server unreadable, never created', 'unreadable', null, 'retry'],
    ['no such note, never created', null, null, 'create'],
    ['no such note, had a revision', null, 3, 'orphaned'],
    ['same revision', note('a', 3), 3, 'apply'],
    ['newer on the server', note('a', 4), 3, 'conflict'],
    ['the server has a note the draft never saw created', note('a', 1), null, 'conflict'],
  ];
  it.each(cases)('%s', (_, server, base, expected) => {
    expect(judgeDraft(server, { baseRevision: base })).toBe(expected);
  });
});

describe('the draft sweep', () => {
  function sweepWith(server: ReturnType<typeof notesServer>, book = new DraftBook(server.store)) {
    book.forUser('u1');
    const saved: unknown[] = [];
    const run = sweepDrafts({ book, cache: new NoteCache(server.commands), drafts: server.store, noteSaved: (n) => saved.push(n) });
    return { run, saved, book };
  }

  it('sends what still applies, keeps conflicts, orphans and unreadable notes, and skips a held note', async () => {
    const server = notesServer(
      [note('apply', 3, 'Old', '<p>old</p>'), note('conflict', 5), note('held', 2), note('unreadable', 1)],
      [
        draft('apply', 3, { contentHtml: '<p>mine</p>' }),
        draft('create', null, { title: 'New', contentHtml: '<p>fresh</p>' }),
        draft('conflict', 4),
        draft('orphan', 7),
        draft('held', 2),
        draft('unreadable', 1),
      ],
    );
    server.failWith('get', 'network', 'unreadable');
    const book = new DraftBook(server.store);
    const release = book.hold('held');
    const { run, saved } = sweepWith(server, book);
    expect(await run).toEqual({
      sent: ['apply', 'create'],
      conflicts: ['conflict'],
      kept: ['orphan', 'unreadable'],
      skipped: ['held'],
    });
    release();
    expect(server.sent('update')).toEqual([{ id: 'apply', patch: { expectedRevision: 3, contentHtml: '<p>mine</p>' } }]);
    expect(server.sent('create')).toEqual([{ id: 'create', organizationId: 'org-1', title: 'New', contentHtml: '<p>fresh</p>' }]);
    expect([...server.disk.keys()]).toEqual(['conflict', 'orphan', 'held', 'unreadable']);
    expect(saved).toMatchObject([
      { id: 'apply', title: 'Old', contentHtml: '<p>mine</p>', revision: 4 },
      { id: 'create', title: 'New', revision: 1 },
    ]);
  });

  it.each([
    ['a write that meets a newer revision', 'update', 'conflict', { conflicts: ['a'], kept: [] }],
    ['a write that fails otherwise', 'update', 'server', { conflicts: [], kept: ['a'] }],
  ] as const)('%s', async (_, op, kind, expected) => {
    const server = notesServer([note('a', 3)], [draft('a', 3)]);
    server.failWith(op, kind);
    const { run } = sweepWith(server);
    expect(await run).toEqual({ sent: [], skipped: [], ...expected });
    expect(server.disk.has('a')).toBe(true);
  });

  it.each([['the read', 'get'] as const, ['the write', 'update'] as const])(
    'stops on "unauthorized" during %s and keeps this and every later draft',
    async (_, op) => {
      const server = notesServer([note('a', 1), note('b', 1), note('c', 1)], [draft('a', 1), draft('b', 1), draft('c', 1)]);
      server.failWith(op, 'unauthorized', 'b');
      const info = vi.spyOn(logger, 'info');
      const warn = vi.spyOn(logger, 'warn');
      const { run } = sweepWith(server);
      expect(await run).toEqual({ sent: ['a'], conflicts: [], kept: ['b', 'c'], skipped: [] });
      expect(info.mock.calls.map((c) => c[0])).toEqual(['[DRAFT] sweep: sent', '[DRAFT] sweep: stop']);
      expect(warn.mock.calls.map((c) => c[0])).toEqual(['[DRAFT] sweep: stopped, the session expired; every draft is kept']);
      info.mockRestore();
      warn.mockRestore();
      expect([...server.disk.keys()]).toEqual(['b', 'c']);
      expect(server.sent('get')).toEqual(['a', 'b']);
    },
  );

  it('sends the draft as it is when claimed, and passes over one that is gone by then', async () => {
    // An editor changed the one draft and sent the other after the listing.
    const listed = [draft('a', 1, { title: 'listed' }), draft('b', 1)];
    const server = notesServer([note('a', 1), note('b', 1)], [draft('a', 1, { title: 'newer' })]);
    const book = new DraftBook(server.store);
    book.forUser('u1');
    const drafts = { list: async () => listed, read: server.store.read };
    expect(await sweepDrafts({ book, cache: new NoteCache(server.commands), drafts })).toEqual({ sent: ['a'], conflicts: [], kept: [], skipped: [] });
    expect(server.sent('update')).toEqual([{ id: 'a', patch: { expectedRevision: 1, title: 'newer' } }]);
  });

  it.each([
    ['at the limit is sent', 150_000, true],
    ['over the limit is kept for its editor, unsent', 150_001, false],
  ] as const)('a draft text %s', async (_, length, sent) => {
    const text = '<p>' + 'a'.repeat(length - 7) + '</p>';
    const server = notesServer([note('a', 3)], [draft('a', 3, { contentHtml: text })]);
    const { run } = sweepWith(server);
    expect(await run).toEqual({ sent: sent ? ['a'] : [], conflicts: [], kept: sent ? [] : ['a'], skipped: [] });
    expect(server.sent('update').length).toBe(sent ? 1 : 0);
    expect(server.disk.has('a')).toBe(!sent);
  });

  it('does nothing when the draft list cannot be read', async () => {
    const server = notesServer([note('a', 1)], [draft('a', 1)]);
    server.fail('draftList', 'io');
    const { run } = sweepWith(server);
    expect(await run).toEqual({ sent: [], conflicts: [], kept: [], skipped: [] });
    expect(server.ops()).toEqual(['draftList']);
  });

  it('sends nothing more once another person signed in', async () => {
    const server = notesServer([note('a', 1), note('b', 1)], [draft('a', 1), draft('b', 1)]);
    const { run, book } = sweepWith(server);
    await settle(3);
    book.forUser('u2');
    const result = await run;
    expect(result.kept).toContain('b');
    expect(server.sent('update').map((u) => (u as { id: string }).id)).not.toContain('b');
  });
});

describe('the draft book', () => {
  it('drops a listing that ends after a change of person', async () => {
    const server = notesServer([], [draft('a', 1)]);
    const book = new DraftBook(server.store);
    book.forUser('u1');
    const loading = book.load();
    book.forUser('u2');
    await loading;
    expect(book.peek('a')).toBe('not-loaded');
  });

  it('lays writes and clears made during the listing over its result', async () => {
    const server = notesServer([], [draft('a', 1), draft('b', 1)]);
    const book = new DraftBook(server.store);
    book.forUser('u1');
    const loading = book.load();
    void book.clear('a');
    void book.write(draft('c', 2));
    await loading;
    expect(book.peek('a')).toBeNull();
    expect(book.peek('b')).toMatchObject({ noteId: 'b' });
    expect(book.peek('c')).toMatchObject({ noteId: 'c' });
  });

  it('keeps what it knew after a failed listing and lists again on the next load', async () => {
    const server = notesServer([], [draft('a', 1)]);
    const book = new DraftBook(server.store);
    book.forUser('u1');
    server.fail('draftList', 'io');
    await book.load();
    expect(book.isIncomplete).toBe(true);
    expect(book.peek('a')).toBeNull();
    await book.load();
    expect(book.isIncomplete).toBe(false);
    expect(book.peek('a')).toMatchObject({ noteId: 'a' });
  });

  it('refuses the sweep a note an editor or another sweep holds; releasing twice does nothing', () => {
    const book = new DraftBook(notesServer().store);
    const first = book.hold('a');
    const second = book.hold('a');
    expect(book.claimForSweep('a')).toBeNull();
    first();
    first();
    expect(book.claimForSweep('a')).toBeNull();
    second();
    const claim = book.claimForSweep('a');
    expect(claim).not.toBeNull();
    expect(book.claimForSweep('a')).toBeNull();
    expect(book.isSwept('a')).toBe(true);
    claim!();
    expect(book.isSwept('a')).toBe(false);
  });
});

describe('the note cache', () => {
  it('keeps the 20 notes used last and never goes back to an older revision', async () => {
    const server = notesServer(Array.from({ length: 22 }, (_, i) => note(`n${i}`, 1)));
    const cache = new NoteCache(server.commands);
    for (let i = 0; i < 21; i++) await cache.get(`n${i}`);
    expect(cache.peek('n0')).toBeNull();
    expect(cache.peek('n1')).not.toBeNull();
    await cache.update('n1', { expectedRevision: 1, title: 'Mine' });
    server.notes.set('n1', note('n1', 1));
    expect(await cache.get('n1')).toMatchObject({ revision: 1 });
    expect(cache.peek('n1')).toMatchObject({ revision: 2, title: 'Mine' });
    server.notes.delete('n1');
    expect(await cache.get('n1')).toBeNull();
    expect(cache.peek('n1')).toBeNull();
  });

  it('lets a reader wait until every save of the note under way settled, also those started meanwhile', async () => {
    const server = notesServer([note('a', 1)]);
    const cache = new NoteCache(server.commands);
    expect(cache.saving('a')).toBeNull();
    const first = cache.update('a', { expectedRevision: 1, title: 'x' });
    let waited = false;
    const wait = cache.saving('a')!.then(() => (waited = true));
    void first.then(() => cache.update('a', { expectedRevision: 2, title: 'y' }));
    await wait;
    expect(waited).toBe(true);
    expect(server.notes.get('a')!.revision).toBe(3);
    expect(cache.saving('a')).toBeNull();
  });
});

describe('the change feed', () => {
  const row = { id: 'a', organization_id: 'o', title: 'T', content_html: '<p>x</p>', updated_at: 'u', revision: 2 };
  const cases: Array<[string, unknown, NoteChange | null]> = [
    ['a delete', { eventType: 'DELETE', new: null, old: { id: 'a' } }, { kind: 'delete', id: 'a' }],
    ['a delete without id', { eventType: 'DELETE', new: null, old: { id: '' } }, null],
    [
      'an insert',
      { eventType: 'INSERT', new: row, old: null },
      { kind: 'upsert', id: 'a', organizationId: 'o', title: 'T', contentHtml: '<p>x</p>', updatedAt: 'u', revision: 2 },
    ],
    [
      'an update',
      { eventType: 'UPDATE', new: row, old: null },
      { kind: 'upsert', id: 'a', organizationId: 'o', title: 'T', contentHtml: '<p>x</p>', updatedAt: 'u', revision: 2 },
    ],
    ['a fractional revision', { eventType: 'UPDATE', new: { ...row, revision: 2.5 }, old: null }, null],
    ['no organisation', { eventType: 'UPDATE', new: { ...row, organization_id: '' }, old: null }, null],
    ['a title that is no text', { eventType: 'UPDATE', new: { ...row, title: null }, old: null }, null],
    ['another event type', { eventType: 'TRUNCATE', new: row, old: null }, null],
    ['no object', 'UPDATE', null],
  ];
  it.each(cases)('turns %s into its change', (_, payload, expected) => {
    expect(toNoteChange(payload)).toEqual(expected);
  });

  it('publishes a resync after a reconnect and when the page becomes visible; a failing subscriber spares the others', () => {
    const handlers = new Map<string, (p: unknown) => void>();
    const feed = startNotesChangeFeed({ listen: (e, h) => (handlers.set(e, h), () => handlers.delete(e)), document });
    const seen: string[] = [];
    feed.subscribe(() => {
      throw new Error('broken view');
    });
    feed.subscribe((e) => seen.push(e.type === 'change' ? `change ${e.change.id}` : 'resync'));
    const status = handlers.get('realtime-status')!;
    for (const s of ['connecting', 'connected', 'connected', 'reconnecting', 'connected']) status(s);
    handlers.get('note-changed')!({ eventType: 'DELETE', old: { id: 'z' } });
    Object.defineProperty(document, 'visibilityState', { value: 'visible', configurable: true });
    document.dispatchEvent(new Event('visibilitychange'));
    expect(seen).toEqual(['resync', 'change z', 'resync']);
    feed.stop();
    expect(handlers.size).toBe(0);
  });
});

describe("the editor's answer to a change", () => {
  const state = (s: Partial<AutosaveState>): AutosaveState => ({ dirty: false, saving: false, error: null, revision: 3, ...s });
  const up = (id: string, revision: number): NoteChange => ({ kind: 'upsert', id, organizationId: 'o', title: '', contentHtml: '', updatedAt: '', revision });
  const del: NoteChange = { kind: 'delete', id: 'a' };
  const cases: Array<[string, NoteChange, Partial<AutosaveState>, EditorDecision]> = [
    ['another note', up('b', 9), {}, 'ignore'],
    ['a save under way', up('a', 9), { saving: true }, 'hold'],
    ['a delete with unsent edits', del, { dirty: true }, 'save'],
    ['a delete while clean', del, {}, 'deleted'],
    ['an echo of its own save', up('a', 3), { dirty: true }, 'ignore'],
    ['an older version', up('a', 2), {}, 'ignore'],
    ['a newer version with unsent edits', up('a', 4), { dirty: true }, 'save'],
    ['a newer version while clean', up('a', 4), {}, 'replace'],
    ['a note never created', up('a', 1), { revision: null, dirty: true }, 'ignore'],
  ];
  it.each(cases)('%s', (_, change, s, expected) => {
    expect(decideEditorChange('a', change, state(s))).toBe(expected);
  });
});

function openSaver(server: ReturnType<typeof notesServer>, initial = server.notes.get('a') ?? null, recovered = null as ReturnType<typeof draft> | null) {
  const book = new DraftBook(server.store);
  book.forUser('u1');
  const cache = new NoteCache(server.commands);
  const replaced: string[] = [];
  let missing = false;
  const saver = new NoteSaver({
    noteId: 'a',
    organizationId: 'org-1',
    initial,
    recovered,
    book,
    cache,
    onReplaced: (f) => replaced.push(f.title),
    onMissing: () => (missing = true),
    random: () => 0,
  });
  saver.resume();
  return { saver, book, cache, replaced, isMissing: () => missing };
}

describe('note saving', () => {
  it('keeps one draft write in flight and writes the newest state once it ends', async () => {
    const writes: string[] = [];
    let finish = () => {};
    const store = {
      write: (d: { contentHtml?: string }) => {
        writes.push(d.contentHtml ?? '');
        return new Promise<void>((r) => (finish = r));
      },
      clear: async () => {},
    };
    let state = '<p>1</p>';
    const keeper = new DraftKeeper(
      () => draft('a', 1, { contentHtml: state }),
      store as never,
      'a',
      () => {},
      false,
    );
    keeper.sync();
    state = '<p>2</p>';
    keeper.sync();
    state = '<p>3</p>';
    keeper.sync();
    expect(writes).toEqual(['<p>1</p>']);
    finish();
    await vi.waitFor(() => expect(writes).toEqual(['<p>1</p>', '<p>3</p>']));
    finish();
    await keeper.settled();
    expect(writes).toHaveLength(2);
  });

  it('writes a draft after each change while offline and clears it once the text lands', async () => {
    vi.useFakeTimers();
    const server = notesServer([note('a', 3, 'T', '<p>old</p>')]);
    const { saver } = openSaver(server);
    for (const text of ['<p>o</p>', '<p>of</p>', '<p>off</p>']) {
      saver.setContent(text);
      await vi.advanceTimersByTimeAsync(0);
    }
    expect(server.sent('draftWrite')).toEqual(
      ['<p>o</p>', '<p>of</p>', '<p>off</p>'].map((contentHtml) =>
        expect.objectContaining({ noteId: 'a', organizationId: 'org-1', baseRevision: 3, contentHtml, version: 1 }),
      ),
    );
    expect(server.sent('draftWrite')[0]).not.toHaveProperty('title');
    for (let i = 0; i < 4; i++) server.failWith('update', 'network');
    await vi.advanceTimersByTimeAsync(20_000);
    expect(saver.state.error).toBe('network');
    expect(server.disk.get('a')).toMatchObject({ contentHtml: '<p>off</p>' });
    saver.setContent('<p>online</p>');
    await vi.advanceTimersByTimeAsync(1000);
    expect(server.notes.get('a')).toMatchObject({ contentHtml: '<p>online</p>', revision: 4 });
    expect(server.disk.has('a')).toBe(false);
    expect(saver.isClean()).toBe(true);
    saver.dispose();
  });

  it('holds its note until the last save after closing settled', async () => {
    const server = notesServer([note('a', 3)]);
    const { saver, book } = openSaver(server);
    saver.setTitle('last');
    void saver.flush();
    saver.dispose();
    expect(book.claimForSweep('a')).toBeNull();
    await vi.waitFor(() => expect(server.disk.has('a')).toBe(false));
    await vi.waitFor(() => expect(book.claimForSweep('a')).not.toBeNull());
    expect(server.notes.get('a')).toMatchObject({ title: 'last', revision: 4 });
  });

  it('shows the sign-in text on "unauthorized" instead of retrying', async () => {
    vi.useFakeTimers();
    const server = notesServer([note('a', 3)]);
    const { saver } = openSaver(server);
    server.failWith('update', 'unauthorized');
    saver.setTitle('x');
    await vi.advanceTimersByTimeAsync(20_000);
    expect(saver.state.error).toBe('unauthorized');
    expect(server.sent('update')).toHaveLength(1);
    expect(server.disk.get('a')).toMatchObject({ title: 'x' });
    saver.dispose();
  });

  it('writes no draft once another person signed in', async () => {
    const server = notesServer([note('a', 3)]);
    const { saver, book } = openSaver(server);
    book.forUser('u2');
    saver.setTitle('x');
    await settle();
    expect(server.sent('draftWrite')).toEqual([]);
    saver.dispose();
  });

  it('shows the local-backup warning while drafts fail and drops it after a good write', async () => {
    const server = notesServer([note('a', 3)]);
    const { saver } = openSaver(server);
    server.fail('draftWrite', 'disk full');
    saver.setTitle('x');
    await vi.waitFor(() => expect(saver.draftFailed).toBe(true));
    saver.setTitle('xy');
    await vi.waitFor(() => expect(saver.draftFailed).toBe(false));
    expect(server.disk.get('a')).toMatchObject({ title: 'xy' });
    saver.dispose();
  });

  it('sends a recovered draft at once, and keeps the text but not the draft after "Load the newer version"', async () => {
    const server = notesServer([note('a', 3, 'Old')]);
    const applied = openSaver(server, server.notes.get('a')!, draft('a', 3, { title: 'Mine' }));
    await settle(20);
    expect(server.notes.get('a')).toMatchObject({ title: 'Mine', revision: 4 });
    applied.saver.dispose();

    server.disk.set('a', draft('a', 2, { title: 'Stale' }));
    const conflicted = openSaver(server, server.notes.get('a')!, draft('a', 2, { title: 'Stale' }));
    expect(conflicted.saver.state.error).toBe('conflict');
    expect(conflicted.saver.values.title).toBe('Stale');
    expect(await conflicted.saver.loadNewer()).toBe(true);
    expect(conflicted.replaced).toEqual(['Mine']);
    expect(server.disk.has('a')).toBe(false);
    expect(conflicted.saver.state).toMatchObject({ error: null, revision: 4, dirty: false });
  });

  it('"Keep my version" writes over the newer revision', async () => {
    const server = notesServer([note('a', 5, 'Theirs')]);
    const { saver } = openSaver(server, note('a', 5, 'Theirs'), draft('a', 4, { title: 'Mine' }));
    await saver.keepMine();
    expect(server.sent('update')).toEqual([{ id: 'a', patch: { expectedRevision: 5, title: 'Mine' } }]);
    await vi.waitFor(() => expect(server.disk.has('a')).toBe(false));
  });

  it('ignores an echo, saves at once on a newer version while dirty, and re-reads on a delete while clean', async () => {
    vi.useFakeTimers();
    const server = notesServer([note('a', 3, 'T')]);
    const { saver, isMissing } = openSaver(server);
    const change = (revision: number): NoteChange => ({
      kind: 'upsert',
      id: 'a',
      organizationId: 'org-1',
      title: 'Other',
      contentHtml: '',
      updatedAt: 'x',
      revision,
    });

    expect(saver.onFeed({ type: 'change', change: change(3) })).toBe('ignore');
    expect(server.ops()).toEqual([]);

    saver.setTitle('Mine');
    await vi.advanceTimersByTimeAsync(0);
    server.notes.set('a', note('a', 4, 'Other'));
    expect(saver.onFeed({ type: 'change', change: change(4) })).toBe('save');
    await vi.advanceTimersByTimeAsync(0);
    expect(server.sent('update')).toEqual([{ id: 'a', patch: { expectedRevision: 3, title: 'Mine' } }]);
    expect(saver.state.error).toBe('conflict');
    saver.dispose();

    const clean = openSaver(server);
    server.notes.delete('a');
    expect(clean.saver.onFeed({ type: 'change', change: { kind: 'delete', id: 'a' } })).toBe('deleted');
    await vi.advanceTimersByTimeAsync(0);
    expect(clean.isMissing()).toBe(true);
    expect(isMissing()).toBe(false);
  });

  it('replaces a clean note by a newer version on resync, but never by an older or equal one', async () => {
    const server = notesServer([note('a', 3, 'T')]);
    const { saver, replaced } = openSaver(server);
    saver.onFeed({ type: 'resync' });
    await settle();
    expect(replaced).toEqual([]);
    server.notes.set('a', note('a', 6, 'Newer'));
    saver.onFeed({ type: 'resync' });
    await settle();
    expect(replaced).toEqual(['Newer']);
    expect(saver.state.revision).toBe(6);
  });
});

describe('opening a note with a draft', () => {
  it.each([
    ['no draft', [note('a', 3)], null, { kind: 'open', recovered: null }],
    ['a draft on the same revision', [note('a', 3)], draft('a', 3), { kind: 'open', recovered: { baseRevision: 3 } }],
    ['a draft of a note never created', [], draft('a', null), { kind: 'open', initial: null, recovered: { baseRevision: null } }],
    ['a draft of a note gone elsewhere', [], draft('a', 3), { kind: 'missing' }],
  ] as const)('%s', async (_, notes, d, expected) => {
    const server = notesServer([...notes], d ? [d] : []);
    const book = new DraftBook(server.store);
    book.forUser('u1');
    expect(await openNote('a', false, 'org-1', { book, cache: new NoteCache(server.commands) })).toMatchObject(expected);
  });
});

describe('the notes list', () => {
  const s = (id: string, updatedAt: string, revision?: number): NoteSummary => ({ id, title: id, preview: '', updatedAt, revision, coverImageId: null });
  const scope = { organizationId: 'o', deletedIds: new Set(['gone']) };

  it.each([
    ['a new note goes to the top', [s('a', '2')], s('b', '3', 1), 'o', ['b', 'a']],
    ['a newer version moves up', [s('a', '2'), s('b', '1', 2)], s('b', '3', 3), 'o', ['b', 'a']],
    ['the same revision is left alone', [s('a', '2'), s('b', '1', 2)], s('b', '3', 2), 'o', ['a', 'b']],
    ['another organisation is ignored', [s('a', '2')], s('b', '3', 1), 'x', ['a']],
    ['a removed note is ignored', [s('a', '2')], s('gone', '3', 1), 'o', ['a']],
  ] as const)('%s', (_, list, summary, org, ids) => {
    expect(upsertSummary(list, summary, org, scope).map((n) => n.id)).toEqual(ids);
  });

  it('merges a quiet refresh: a local copy of higher revision is kept, older notes stay below a page with more', () => {
    const list = [s('a', '09', 7), s('b', '08'), s('c', '02'), s('d', '01')];
    const page = { notes: [s('b', '08'), s('a', '05'), s('e', '07')], nextCursor: 'next' };
    const merged = mergeRefresh(list, 'mine', page, new Set());
    expect(merged.notes.map((n) => [n.id, n.updatedAt])).toEqual([
      ['a', '09'],
      ['b', '08'],
      ['e', '07'],
      ['c', '02'],
      ['d', '01'],
    ]);
    expect(merged.nextCursor).toBe('mine');
    const last = mergeRefresh(list, 'mine', { notes: [s('b', '08')], nextCursor: null }, new Set());
    expect(last).toEqual({ notes: [s('b', '08')], nextCursor: null });
  });

  it('builds the summary preview and cover from the text', () => {
    const long = `<p>${'word '.repeat(40)}</p>`;
    expect(previewOf('<p>Hello&nbsp;<b>you</b></p><p>there</p>')).toBe('Hello you there');
    expect(previewOf(long)).toBe(`${'word '.repeat(28).trim()}…`);
    const id = '3b241101-e2bb-4255-8caf-4136c566a962';
    expect(coverImageOf(`<img data-image-id="x"><img src="a" data-image-id="${id}">`)).toBe(id);
    expect(coverImageOf('<img data-image-id="3b241101-e2bb-1255-8caf-4136c566a962">')).toBeNull();
  });
});
