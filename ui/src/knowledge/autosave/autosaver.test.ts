import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Autosaver, type AutosaverOptions, type AutosaveState, type Fields, type Landed } from './autosaver';
import { AutosaveError, type AutosaveKind } from './errors';
import { scriptedPort, type PortOptions, type ServerItem } from '../../testing/autosavePort';

interface Note extends Fields {
  title: string;
  text: string;
  tags: string[];
}

const EMPTY: Note = { title: '', text: '', tags: [] };
const PAUSES = { title: 2000, text: 500, tags: 500 };
const blank = (f: Note) => f.title.trim() === '' && f.text.trim() === '' && f.tags.length === 0;
const LOADED: ServerItem<Note> = { fields: { title: 'Old', text: 'body', tags: ['a'] }, revision: 3 };

type Port = ReturnType<typeof scriptedPort<Note>>;

function engine(port: Port, options: Partial<AutosaverOptions<Note>> = {}) {
  const states: AutosaveState[] = [];
  const landed: Landed<Note>[] = [];
  const saver = new Autosaver<Note>({
    port: port.port,
    initial: port.server() ? { fields: { ...port.server()!.fields }, revision: port.server()!.revision } : null,
    empty: EMPTY,
    debounceMs: PAUSES,
    isEmpty: blank,
    onChange: (s) => states.push(s),
    onSaved: (l) => landed.push(l),
    random: () => 0,
    ...options,
  });
  return { saver, states, landed, errors: () => states.map((s) => s.error).filter((e) => e !== null) };
}

function loaded(options: PortOptions = {}) {
  const port = scriptedPort<Note>(LOADED, options);
  return { port, ...engine(port) };
}

// Runs the fake clock to an absolute time, settling every answer on the way.
const advanceTo = (ms: number) => vi.advanceTimersByTimeAsync(ms - Date.now());

// Awaits an operation whose requests are answered on the fake clock.
async function settled<T>(operation: Promise<T>, ms = 10_000): Promise<T> {
  await vi.advanceTimersByTimeAsync(ms);
  return operation;
}

// Edits at absolute times: [at, field, value].
type Edit = readonly [number, keyof Note, Note[keyof Note]];
async function play(saver: Autosaver<Note>, edits: readonly Edit[]) {
  for (const [at, field, value] of edits) {
    await advanceTo(at);
    saver.set(field, value);
  }
}

const updates = (port: Port) =>
  port.sent('update').map((c) => {
    const { expectedRevision, fields } = c.arg as { expectedRevision: number; fields: Partial<Note> };
    return [c.at, expectedRevision, fields] as const;
  });

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(0);
});

afterEach(() => {
  vi.useRealTimers();
});

describe('the pause before a save', () => {
  const textEvery300 = (from: number, to: number): Edit[] =>
    Array.from({ length: (to - from) / 300 + 1 }, (_, i) => [from + i * 300, 'text', `body ${i + 1}`] as const);

  it.each<[string, Edit[], Array<readonly [number, number, Partial<Note>]>]>([
    [
      'a title edit, then text every 300 ms: one update with both fields at 2000 ms',
      [[0, 'title', 'New'], ...textEvery300(300, 1800)],
      [[2000, 3, { title: 'New', text: 'body 6' }]],
    ],
    [
      'a title edit, then one text edit: the shorter text pause ends first and takes the title along',
      [
        [0, 'title', 'New'],
        [100, 'text', 'more'],
      ],
      [[600, 3, { title: 'New', text: 'more' }]],
    ],
    ['text alone every 300 ms: 500 ms after the last keystroke', textEvery300(0, 900), [[1400, 3, { text: 'body 4' }]]],
    ['tags alone: only the tags are sent', [[0, 'tags', ['a', 'b']]], [[500, 3, { tags: ['a', 'b'] }]]],
    [
      'an edit taken back before its pause ends: nothing is sent',
      [
        [0, 'text', 'bodyx'],
        [100, 'text', 'body'],
      ],
      [],
    ],
    ['tags set to an equal new list: nothing is sent', [[0, 'tags', ['a']]], []],
    [
      'an edit after the first save: the next update expects the new revision',
      [
        [0, 'text', 'one'],
        [700, 'text', 'one two'],
      ],
      [
        [500, 3, { text: 'one' }],
        [1200, 4, { text: 'one two' }],
      ],
    ],
  ])('%s', async (_name, edits, expected) => {
    const { port, saver } = loaded();
    await play(saver, edits);
    await advanceTo(10_000);
    expect(updates(port)).toEqual(expected);
    expect(saver.state).toMatchObject({ dirty: false, saving: false, error: null });
  });

  it('folds every pause that ends during a slow save into one follow-up; saved is what was sent', async () => {
    const { port, saver, landed, states } = loaded({ latencyMs: 3000 });
    await play(
      saver,
      Array.from({ length: 6 }, (_, i) => [i * 600, 'text', `t${i}`] as const),
    );
    await advanceTo(20_000);
    expect(updates(port)).toEqual([
      [500, 3, { text: 't0' }],
      [3500, 4, { text: 't5' }],
    ]);
    expect(port.mostUnderWay()).toBe(1);
    expect(landed.map((l) => [l.fields.text, l.revision])).toEqual([
      ['t0', 4],
      ['t5', 5],
    ]);
    // After the first landing the edits made meanwhile are still unsaved.
    const afterFirst = states.findIndex((s) => s.revision === 4);
    expect(states[afterFirst]).toMatchObject({ dirty: true });
    expect(saver.state).toEqual({ dirty: false, saving: false, error: null, revision: 5 });
  });
});

describe('a new item', () => {
  it.each<[string, PortOptions, (s: Autosaver<Note>) => Promise<unknown>, Note[], number | null, unknown]>([
    [
      'blank edits never create it',
      {},
      async (s) => {
        s.set('title', '   ');
        s.set('text', ' \n');
      },
      [],
      null,
      undefined,
    ],
    ['ensureCreated creates it blank', {}, (s) => s.ensureCreated(), [EMPTY], 1, true],
    ['the first real keystroke creates it at once with all fields', {}, async (s) => s.set('text', 'H'), [{ title: '', text: 'H', tags: [] }], 1, undefined],
    ['a transport without create never creates', { canCreate: false }, (s) => s.ensureCreated(), [], null, false],
  ])('%s', async (_name, options, act, creates, revision, answer) => {
    const port = scriptedPort<Note>(null, options);
    const { saver } = engine(port);
    const answered = act(saver);
    await advanceTo(10_000);
    expect(await answered).toBe(answer);
    expect(port.sent('create').map((c) => [c.at, c.arg])).toEqual(creates.map((f) => [0, f]));
    expect(saver.state.revision).toBe(revision);
    expect(port.sent('update')).toEqual([]);
    if (revision === null) expect(saver.unsent()).toBeNull();
  });

  it('keystrokes during the create follow as one update against revision 1', async () => {
    const port = scriptedPort<Note>(null, { latencyMs: 100 });
    const { saver } = engine(port);
    await play(saver, [
      [0, 'text', 'H'],
      [20, 'text', 'He'],
      [50, 'text', 'Hel'],
    ]);
    await advanceTo(10_000);
    expect(port.sent('create').map((c) => c.at)).toEqual([0]);
    expect(updates(port)).toEqual([[550, 1, { text: 'Hel' }]]);
    expect(port.server()?.fields.text).toBe('Hel');
  });
});

describe('retries', () => {
  it.each<[AutosaveKind | 'unknown', number]>([
    ['network', 0],
    ['network', 0.5],
    ['network', 0.96],
    ['server', 0.5],
    ['unknown', 0],
  ])('%s failures with random %s: waits 1, 2, 4 s, then reports; the next keystroke counts afresh', async (kind, r) => {
    const port = scriptedPort<Note>(LOADED);
    const { saver, states } = engine(port, { random: () => r });
    const failure = kind === 'unknown' ? new TypeError('fetch failed') : new AutosaveError(kind);
    for (let i = 0; i < 5; i++) port.fail('update', failure);
    saver.set('text', 'mine');
    await advanceTo(60_000);
    const times = port.sent('update').map((c) => c.at);
    expect(times).toHaveLength(4);
    const waits = times.slice(1).map((t, i) => t - times[i] - 10);
    expect(waits).toEqual([1000, 2000, 4000].map((d) => d + d * 0.25 * r));
    const shown = kind === 'unknown' ? 'network' : kind;
    // Nothing is shown until the last retry failed.
    expect(states.filter((s) => s.error !== null)).toHaveLength(1);
    expect(saver.state.error).toBe(shown);
    expect(saver.values.text).toBe('mine');
    expect(saver.unsent()).toEqual({ baseRevision: 3, fields: { text: 'mine' } });

    saver.set('text', 'mine!');
    expect(saver.state.error).toBeNull();
    await advanceTo(120_000);
    const again = port
      .sent('update')
      .map((c) => c.at)
      .slice(4);
    // One more scripted failure, then the fresh first retry lands.
    expect(again[1] - again[0] - 10).toBe(1000 + 1000 * 0.25 * r);
    expect(saver.state).toEqual({ dirty: false, saving: false, error: null, revision: 4 });
    expect(port.server()?.fields.text).toBe('mine!');
  });

  it('a failing create is retried as a create', async () => {
    const port = scriptedPort<Note>(null);
    const { saver } = engine(port);
    port.fail('create', new AutosaveError('network'));
    saver.set('text', 'H');
    await advanceTo(10_000);
    expect(port.sent('create').map((c) => c.at)).toEqual([0, 1010]);
    expect(saver.state.revision).toBe(1);
  });
});

describe('failures that are not retried', () => {
  it.each<[AutosaveKind, boolean]>([
    ['conflict', true],
    ['not_found', true],
    ['unauthorized', false],
    ['too_large', false],
    ['refused', false],
  ])('%s (stops: %s) is reported at once and the text is kept', async (kind, stops) => {
    const { port, saver } = loaded();
    port.fail('update', new AutosaveError(kind));
    saver.set('text', 'mine');
    await advanceTo(5000);
    expect(port.sent('update')).toHaveLength(1);
    expect(port.sent('get')).toHaveLength(0);
    expect(saver.state.error).toBe(kind);

    saver.set('text', 'mine too');
    expect(saver.state.error).toBe(stops ? kind : null);
    await advanceTo(10_000);
    expect(port.sent('update')).toHaveLength(stops ? 1 : 2);
    expect(saver.values.text).toBe('mine too');
    expect(saver.unsent()).toEqual(stops ? { baseRevision: 3, fields: { text: 'mine too' } } : null);
    if (stops) {
      await saver.flush();
      expect(port.sent('update')).toHaveLength(1);
    }
  });

  it.each<[string, Edit[], Array<readonly [number, Partial<Note>]>, AutosaveKind[]]>([
    [
      'a newer pause ended during the refused save: not shown, the newer text goes out at once',
      [
        [0, 'text', 'a'],
        [600, 'text', 'ab'],
      ],
      [
        [500, { text: 'a' }],
        [1500, { text: 'ab' }],
      ],
      [],
    ],
    ['nothing newer: shown', [[0, 'text', 'a']], [[500, { text: 'a' }]], ['refused']],
    [
      'a newer pause still running when it fails: shown, and cleared when the newer text lands',
      [
        [0, 'text', 'a'],
        [1200, 'text', 'ab'],
      ],
      [
        [500, { text: 'a' }],
        [1700, { text: 'ab' }],
      ],
      ['refused'],
    ],
  ])('refused: %s', async (_name, edits, expected, shown) => {
    const { port, saver, errors } = loaded({ latencyMs: 1000 });
    port.fail('update', new AutosaveError('refused'));
    await play(saver, edits);
    await advanceTo(10_000);
    expect(updates(port).map(([at, , fields]) => [at, fields])).toEqual(expected);
    expect([...new Set(errors())]).toEqual(shown);
    if (expected.length > 1) expect(saver.state).toMatchObject({ error: null, dirty: false, revision: 4 });
  });
});

describe('a save whose answer was lost', () => {
  it.each<[string, (port: Port) => void, Edit[], string[], AutosaveKind | null, number, string]>([
    ['the retry meets the landed save: taken silently', () => {}, [[0, 'text', 'one']], ['update', 'update', 'get'], null, 4, 'one'],
    [
      'newer edits meet it: taken silently, then the rest is sent',
      () => {},
      [
        [0, 'text', 'one'],
        [700, 'text', 'one two'],
      ],
      ['update', 'update', 'get', 'update'],
      null,
      5,
      'one two',
    ],
    [
      'somebody else wrote at that revision: a conflict',
      (port) => port.setServer({ fields: { ...LOADED.fields, text: 'theirs' }, revision: 4 }),
      [[0, 'text', 'one']],
      ['update', 'update', 'get'],
      'conflict',
      3,
      'theirs',
    ],
  ])('%s', async (_name, meanwhile, edits, ops, error, revision, serverText) => {
    const { port, saver, errors } = loaded();
    port.fail('update', new AutosaveError('network'), true);
    await play(saver, edits.slice(0, 1));
    await advanceTo(510);
    meanwhile(port);
    await play(saver, edits.slice(1));
    await advanceTo(20_000);
    expect(port.ops()).toEqual(ops);
    expect(errors()).toEqual(error ? [error] : []);
    expect(saver.state.revision).toBe(revision);
    expect(port.server()?.fields.text).toBe(serverText);
    expect(saver.values.text).toBe(edits.at(-1)![2]);
  });

  it('a conflict without any lost save reads nothing and stops', async () => {
    const { port, saver } = loaded();
    port.setServer({ fields: LOADED.fields, revision: 7 });
    saver.set('text', 'mine');
    await advanceTo(5000);
    expect(port.ops()).toEqual(['update']);
    expect(saver.state.error).toBe('conflict');
  });
});

describe('after a conflict', () => {
  const theirs: ServerItem<Note> = { fields: { title: 'Theirs', text: 'theirs', tags: ['a'] }, revision: 5 };

  async function stopped() {
    const ctx = loaded();
    ctx.port.setServer(theirs);
    ctx.saver.set('text', 'mine');
    await advanceTo(1000);
    ctx.saver.set('title', 'My title');
    await advanceTo(10_000);
    expect(ctx.port.sent('update')).toHaveLength(1);
    expect(ctx.saver.state.error).toBe('conflict');
    return ctx;
  }

  it('"Keep my version" writes the typed fields over the newest revision', async () => {
    const { port, saver } = await stopped();
    await settled(saver.keepMine());
    expect(updates(port).at(-1)?.slice(1)).toEqual([5, { title: 'My title', text: 'mine' }]);
    expect(port.server()).toEqual({ fields: { title: 'My title', text: 'mine', tags: ['a'] }, revision: 6 });
    expect(saver.state).toEqual({ dirty: false, saving: false, error: null, revision: 6 });
  });

  it('"Keep my version" on a deleted item reports not_found and keeps the text', async () => {
    const { port, saver } = await stopped();
    port.setServer(null);
    await settled(saver.keepMine());
    expect(saver.state.error).toBe('not_found');
    expect(saver.values).toMatchObject({ title: 'My title', text: 'mine' });
    expect(port.sent('update')).toHaveLength(1);
  });

  it('"Keep my version" whose read fails is retried like a save', async () => {
    const { port, saver } = await stopped();
    port.fail('get', new AutosaveError('network'));
    const start = Date.now();
    await settled(saver.keepMine(), 100);
    expect(saver.state.error).toBe('conflict');
    await advanceTo(start + 5000);
    expect(port.sent('get').map((c) => c.at - start)).toEqual([0, 1010]);
    expect(saver.state).toMatchObject({ error: null, revision: 6 });
  });

  it('"Load the newer version": discardUnsent, then adopt', async () => {
    const { port, saver } = await stopped();
    expect(saver.adopt(theirs)).toBe(false);
    saver.discardUnsent();
    expect(saver.unsent()).toBeNull();
    expect(saver.adopt(theirs)).toBe(true);
    expect(saver.values).toEqual(theirs.fields);
    expect(saver.state).toEqual({ dirty: false, saving: false, error: null, revision: 5 });
    saver.set('text', 'next');
    await advanceTo(20_000);
    expect(updates(port).at(-1)?.slice(1)).toEqual([5, { text: 'next' }]);
  });
});

describe('adopt', () => {
  const newer = { fields: { title: 'New', text: 'newer', tags: [] }, revision: 9 };

  it.each<[string, (s: Autosaver<Note>) => Promise<unknown>, boolean]>([
    ['nothing pending: taken', async () => {}, true],
    ['unsent edits: refused', async (s) => s.set('text', 'mine'), false],
    [
      'a save under way, the text already typed back: refused',
      async (s) => {
        s.set('text', 'x');
        await advanceTo(500);
        s.set('text', 'body');
      },
      false,
    ],
    [
      'an edit taken back before its pause: taken',
      async (s) => {
        s.set('text', 'x');
        s.set('text', 'body');
      },
      true,
    ],
  ])('%s', async (_name, before, taken) => {
    const { saver } = loaded({ latencyMs: 100 });
    await before(saver);
    expect(saver.adopt(newer)).toBe(taken);
    expect(saver.state.revision).toBe(taken ? 9 : 3);
    if (taken) expect(saver.values).toEqual(newer.fields);
    else expect(saver.values.text).not.toBe('newer');
  });
});

describe('a recovered draft', () => {
  type Draft = { fields: Partial<Note>; baseRevision: number | null };
  it.each<[string, ServerItem<Note> | null, Draft, AutosaveKind | null, string[], unknown]>([
    [
      'based on an older revision: starts stopped, sends nothing, keeps the draft',
      { ...LOADED, revision: 4 },
      { fields: { text: 'draft' }, baseRevision: 3 },
      'conflict',
      [],
      { baseRevision: 3, fields: { text: 'draft' } },
    ],
    ['based on the loaded revision: sent at once', LOADED, { fields: { text: 'draft', title: undefined }, baseRevision: 3 }, null, ['update'], null],
    ['of an item never created: created at once', null, { fields: { title: 'T', text: 'draft' }, baseRevision: null }, null, ['create'], null],
  ])('%s', async (_name, server, recovered, error, ops, unsent) => {
    const port = scriptedPort<Note>(server);
    const { saver } = engine(port, { recovered });
    expect(saver.state.error).toBe(error);
    expect(saver.state.revision).toBe(recovered.baseRevision);
    // The draft's fields over the loaded ones; a field the draft lacks keeps the loaded value.
    expect(saver.values).toEqual({ ...(server?.fields ?? EMPTY), text: 'draft', ...(server ? {} : { title: 'T' }) });
    void saver.flush();
    expect(port.ops()).toEqual(ops);
    await advanceTo(1000);
    expect(saver.unsent()).toEqual(unsent);
  });
});

describe('unsent and discardUnsent', () => {
  it.each<[string, ServerItem<Note> | null, Partial<Note>, unknown]>([
    ['clean', LOADED, {}, null],
    ['an existing item: the differing fields on its revision', LOADED, { text: 'x', title: 'Old' }, { baseRevision: 3, fields: { text: 'x' } }],
    ['a new item with text: all fields, no base', null, { title: 'T' }, { baseRevision: null, fields: { title: 'T', text: '', tags: [] } }],
    ['a new item still blank', null, { title: ' ' }, null],
  ])('%s', (_name, server, edits, unsent) => {
    const port = scriptedPort<Note>(server, { canCreate: false });
    const { saver } = engine(port);
    saver.setMany({ ...edits, tags: undefined });
    expect(saver.unsent()).toEqual(unsent);
  });

  it('discardUnsent puts back the saved fields and sends nothing', async () => {
    const { port, saver, states } = loaded();
    saver.set('text', 'x');
    saver.discardUnsent();
    expect(states.at(-1)).toEqual({ dirty: false, saving: false, error: null, revision: 3 });
    expect(saver.values).toEqual(LOADED.fields);
    await advanceTo(10_000);
    expect(port.calls).toEqual([]);
  });

  it('setMany with nothing given reports nothing', () => {
    const { saver, states } = loaded();
    saver.setMany({ title: undefined });
    expect(states).toEqual([]);
  });
});

describe('flush', () => {
  it('sends at once, waits for the follow-up, and ends when a send fails', async () => {
    const { port, saver } = loaded({ latencyMs: 100 });
    saver.set('text', 'one');
    await advanceTo(500);
    saver.set('title', 'T');
    let done = false;
    void saver.flush().then(() => (done = true));
    await advanceTo(650);
    expect(done).toBe(false);
    await advanceTo(700);
    expect(done).toBe(true);
    expect(updates(port)).toEqual([
      [500, 3, { text: 'one' }],
      [600, 4, { title: 'T' }],
    ]);

    port.fail('update', new AutosaveError('network'));
    saver.set('text', 'two');
    await settled(saver.flush(), 100);
    expect(port.sent('update')).toHaveLength(3);
    expect(saver.state).toMatchObject({ dirty: true, error: null });
  });
});

describe('flushOnExit', () => {
  it.each<[string, (s: Autosaver<Note>, port: Port) => Promise<unknown>, unknown]>([
    ['clean: nothing', async () => {}, undefined],
    ['dirty: the differing fields on the revision', async (s) => s.set('text', 'x'), { expectedRevision: 3, fields: { text: 'x' } }],
    [
      'a save under way: the rest on the revision it produces',
      async (s) => {
        s.set('text', 'a');
        await advanceTo(500);
        s.set('text', 'ab');
        s.set('title', 'T');
      },
      { expectedRevision: 4, fields: { text: 'ab', title: 'T' } },
    ],
    [
      'stopped: nothing',
      async (s, port) => {
        port.setServer({ ...LOADED, revision: 8 });
        s.set('text', 'a');
        await advanceTo(1000);
        s.set('text', 'ab');
      },
      undefined,
    ],
    [
      'disposed: nothing',
      async (s) => {
        s.set('text', 'a');
        s.dispose();
      },
      undefined,
    ],
  ])('%s', async (_name, before, sent) => {
    const { port, saver } = loaded({ latencyMs: 100, onExit: true });
    await before(saver, port);
    saver.flushOnExit();
    expect(port.sent('updateOnExit').map((c) => c.arg)).toEqual(sent === undefined ? [] : [sent]);
  });

  it('a transport without an on-exit send, or an item not yet existing: nothing happens', () => {
    const { saver } = loaded();
    saver.set('text', 'x');
    expect(() => saver.flushOnExit()).not.toThrow();
    const port = scriptedPort<Note>(null, { onExit: true, canCreate: false });
    const fresh = engine(port).saver;
    fresh.set('text', 'x');
    fresh.flushOnExit();
    expect(port.calls).toEqual([]);
  });
});

describe('dispose and resume', () => {
  it('a disposed engine runs no timers, no retries and reports nothing; resume makes it live again', async () => {
    const { port, saver, states } = loaded();
    saver.dispose();
    saver.set('text', 'x');
    await advanceTo(10_000);
    expect(port.calls).toEqual([]);
    expect(states).toEqual([]);
    saver.resume();
    expect(states).toEqual([{ dirty: true, saving: false, error: null, revision: 3 }]);
    await advanceTo(10_010);
    expect(port.sent('update')).toHaveLength(1);
  });

  it('a save failing after dispose is not retried; its follow-up still goes out', async () => {
    const { port, saver } = loaded({ latencyMs: 100 });
    port.fail('update', new AutosaveError('network'));
    saver.set('text', 'x');
    void saver.flush();
    saver.dispose();
    await advanceTo(10_000);
    expect(port.sent('update')).toHaveLength(1);
    expect(saver.values.text).toBe('x');
    expect(saver.unsent()).toEqual({ baseRevision: 3, fields: { text: 'x' } });
  });

  it('the last flush of a going editor lands after dispose', async () => {
    const { port, saver, landed } = loaded({ latencyMs: 100 });
    saver.set('text', 'x');
    void saver.flush();
    saver.dispose();
    expect(port.ops()).toEqual(['update']);
    await advanceTo(1000);
    expect(landed.map((l) => l.revision)).toEqual([4]);
    expect(port.server()?.fields.text).toBe('x');
  });
});

describe('a text too long to save', () => {
  const LIMIT = 10;
  const tooLong = (f: Note) => f.text.length > LIMIT;
  const cases: [string, string, boolean][] = [
    ['at the limit it is saved', 'a'.repeat(LIMIT), false],
    ['one character over it is kept, not sent', 'a'.repeat(LIMIT + 1), true],
  ];
  it.each(cases)('%s', async (_name, text, over) => {
    const port = scriptedPort<Note>(LOADED);
    const { saver } = engine(port, { isTooLong: tooLong });
    saver.set('text', text);
    expect(saver.state.error).toBe(over ? 'too_large' : null);
    await settled(saver.flush());
    expect(updates(port).length).toBe(over ? 0 : 1);
    expect(saver.state.dirty).toBe(over);
    expect(saver.unsent()?.fields.text).toBe(over ? text : undefined);
  });

  it('says so at once, keeps every keystroke, sends nothing on exit, and saves again once short enough', async () => {
    const port = scriptedPort<Note>(LOADED, { onExit: true });
    const { saver, states } = engine(port, { isTooLong: tooLong });
    saver.set('text', 'a'.repeat(LIMIT + 1));
    expect(states.at(-1)?.error).toBe('too_large');
    saver.set('text', 'a'.repeat(LIMIT + 5));
    await advanceTo(30_000);
    saver.flushOnExit();
    expect(port.ops()).toEqual([]);
    expect(saver.values.text).toBe('a'.repeat(LIMIT + 5));
    saver.set('text', 'short');
    expect(saver.state.error).toBeNull();
    await advanceTo(31_000);
    expect(updates(port).map(([, , fields]) => fields)).toEqual([{ text: 'short' }]);
    expect(saver.state.dirty).toBe(false);
  });

  it('reports a loaded text over the limit without sending it, and a typed one that lands under a save', async () => {
    const port = scriptedPort<Note>({ fields: { ...LOADED.fields, text: 'a'.repeat(LIMIT + 1) }, revision: 3 }, { latencyMs: 100 });
    const { saver } = engine(port, { isTooLong: tooLong });
    expect(saver.state.error).toBe('too_large');
    expect(saver.state.dirty).toBe(false);
    saver.set('text', 'ok');
    await advanceTo(550);
    expect(saver.state.saving).toBe(true);
    saver.set('text', 'b'.repeat(LIMIT + 1));
    await advanceTo(700);
    expect(saver.state).toMatchObject({ saving: false, dirty: true, error: 'too_large' });
  });
});
