import { afterEach, describe, expect, it } from 'vitest';
import { flush, scriptedBridge } from '../testing/testBridge';
import { setLocale } from '../i18n/texts';
import { addFiles, checkFile, composeBlocks, mergeNotice, MAX_FILE_BYTES } from './composerRules';
import { chatMarkdown, defaultTitle, documentRow } from './knowledge';
import {
  appendPlaceholder,
  appendTurn,
  applyChunk,
  applyRealtimeRow,
  asksForTools,
  filesOfBlocks,
  finishRound,
  insertToolRow,
  isStopped,
  listedMessages,
  markStopped,
  resync,
  seedMessages,
  toShown,
  type ShownMessage,
} from './messages';
import { readSentFile } from './sentFiles';
import { readStreamError, streamErrorApplies, subscribeStream, type StreamHandlers } from './streamingAdapter';
import { activityLabel, groupTurns, mergeTurn, spacerFor } from './turns';

afterEach(() => {
  delete window.__CORVELLA__;
  setLocale('de');
});

const S = 's1';
const row = (id: string, role: string, content: ShownMessage['content'], extra: Partial<ShownMessage> = {}): ShownMessage => ({
  id,
  session_id: S,
  role,
  content,
  metadata: {},
  created_at: '2026-12-18T09:00:00Z',
  ...extra,
});
const text = (t: string) => ({ type: 'text', text: t });
const toolUse = (id: string, name = 'vireon_query') => ({ type: 'tool_use', id, name, input: {} });
const toolResult = (id: string) => ({ type: 'tool_result', tool_use_id: id, content: 'ok' });

describe('a turn in the message list', () => {
  it('streams its chunks into the placeholder in order, tool rows above the text', () => {
    const sent = appendTurn([], [text('Wie viele Termine?')], S, 1000);
    expect(sent.messages.map((m) => m.id)).toEqual(['user-1000', 'streaming-1000']);
    let list = sent.messages;
    list = applyChunk(list, sent.placeholderId, 'Es ');
    list = insertToolRow(list, row('a1', 'assistant', [text('ignored'), toolUse('t1')]), sent.placeholderId);
    list = insertToolRow(list, row('r1', 'user', [toolResult('t1')]), sent.placeholderId);
    list = applyChunk(list, sent.placeholderId, 'sind 12.');
    expect(list.map((m) => m.id)).toEqual(['user-1000', 'a1', 'r1', 'streaming-1000']);
    expect(list[1].content).toEqual([toolUse('t1')]);
    expect(list[3].content).toEqual([text('Es sind 12.')]);
    expect(listedMessages(list).map((m) => m.id)).toEqual(['user-1000', 'a1', 'streaming-1000']);
  });

  it.each([
    ['no chunk target', null, 'x'],
    ['a target no longer shown', 'streaming-9', 'x'],
  ])('drops a chunk with %s', (_, target, chunk) => {
    const list = [row('m1', 'assistant', [text('a')])];
    expect(applyChunk(list, target, chunk)).toBe(list);
  });

  it.each([
    ['only text', [text('answer')]],
    ['an id already shown', [toolUse('t1')], 'u1'],
  ])('ignores a "message-added" row with %s', (_, content, id = 'new') => {
    const list = [row('u1', 'user', [text('q')])];
    expect(insertToolRow(list, row(id, 'assistant', content), null)).toBe(list);
  });

  it('appends a tool row when no assistant text is shown', () => {
    const list = [row('u1', 'user', [text('q')])];
    expect(insertToolRow(list, row('a1', 'assistant', [toolUse('t1')]), null).map((m) => m.id)).toEqual(['u1', 'a1']);
  });

  // The events of a turn whose first model call asks for a tool: every call's text shows while it
  // streams, in the order the turn ran, and the stored rows then find everything in place.
  it('shows each model call of a turn as it streams and takes the stored rows without a duplicate', () => {
    const sent = appendTurn([], [text('Wie viele Termine?')], S, 1000);
    let list = applyChunk(sent.messages, sent.placeholderId, 'Ich sehe nach.');
    const first = row('a1', 'assistant', [text('Ich sehe nach.'), toolUse('t1')]);
    list = finishRound(list, sent.placeholderId, first);
    expect(asksForTools(first)).toBe(true);
    list = insertToolRow(list, first, null); // "message-added" of the answer already shown
    list = insertToolRow(list, row('r1', 'user', [toolResult('t1')]), null);

    const second = appendPlaceholder(list, S, 2000);
    list = applyChunk(second.messages, second.placeholderId, 'Es sind ');
    list = applyChunk(list, second.placeholderId, '12.');
    expect(list.map((m) => m.id)).toEqual(['user-1000', 'a1', 'r1', 'streaming-2000']);
    expect(list[3].content).toEqual([text('Es sind 12.')]);

    const last = row('a2', 'assistant', [text('Es sind 12.')]);
    list = finishRound(list, second.placeholderId, last);
    expect(asksForTools(last)).toBe(false);
    expect(list.map((m) => m.id)).toEqual(['user-1000', 'a1', 'r1', 'a2']);

    const stored = [row('u-db', 'user', [text('Wie viele Termine?')]), first, row('r1', 'user', [toolResult('t1')]), last];
    for (const r of stored) list = applyRealtimeRow(list, r, S).messages;
    expect(list.map((m) => m.id)).toEqual(['u-db', 'a1', 'r1', 'a2']);
    expect(list.some((m) => m.isStreaming)).toBe(false);
  });

  it.each([
    ['an empty placeholder without an answer goes', '', null, ['u1']],
    ['a placeholder with text but no answer stays', 'Teil', null, ['u1', 'streaming-1']],
    ['an answer already shown replaces no second copy', '', row('u1', 'assistant', [text('x')]), ['u1']],
    ['an empty answer counts as none', '', row('a9', 'assistant', []), ['u1']],
  ])('a model call that ends: %s', (_, streamed, answer, ids) => {
    const start = appendPlaceholder([row('u1', 'user', [text('q')])], S, 1);
    const list = applyChunk(start.messages, start.placeholderId, streamed);
    const done = finishRound(list, start.placeholderId, answer);
    expect(done.map((m) => m.id)).toEqual(ids);
    expect(done.some((m) => m.isStreaming)).toBe(false);
  });
});

// Stop keeps what the person saw: the streamed text stays as the answer, marked stopped, and the stored
// row (loaded again, or from the realtime feed) still reads as stopped.
describe('a stopped answer', () => {
  it('keeps the streamed text marked stopped, and drops a placeholder that had none', () => {
    const turn = appendTurn([], [{ type: 'text', text: 'Frage' }], S, 1000);
    const streamed = applyChunk(turn.messages, turn.placeholderId, 'Die Antwort bis hier');
    const kept = markStopped(streamed, turn.placeholderId);
    expect(kept).toHaveLength(2);
    expect(kept[1]).toMatchObject({ role: 'assistant', isStreaming: false, content: [{ type: 'text', text: 'Die Antwort bis hier' }] });
    expect(isStopped(kept[1])).toBe(true);
    expect(isStopped(kept[0])).toBe(false);
    expect(markStopped(turn.messages, turn.placeholderId).map((m) => m.id)).toEqual([turn.userId]);
  });

  it('reads as stopped when loaded and when the realtime feed brings its stored row', () => {
    const loaded = toShown({ id: 'a1', role: 'assistant', content: [{ type: 'text', text: 'Teil' }], stopped: true }, S);
    expect(isStopped(loaded)).toBe(true);
    expect(isStopped(toShown({ id: 'a2', role: 'assistant', content: [] }, S))).toBe(false);
    const turn = appendTurn([], [{ type: 'text', text: 'Frage' }], S, 1000);
    const kept = markStopped(applyChunk(turn.messages, turn.placeholderId, 'Teil'), turn.placeholderId);
    const stored = { id: 'a3', session_id: S, role: 'assistant', content: [{ type: 'text', text: 'Teil' }], metadata: { stopped: true }, created_at: 'x' };
    const { messages } = applyRealtimeRow(kept, stored, S);
    expect(messages.map((m) => m.id)).toEqual([turn.userId, 'a3']);
    expect(isStopped(messages[1])).toBe(true);
  });
});

describe('realtime rows', () => {
  const sent = appendTurn([row('old', 'assistant', [text('earlier')])], [text('q')], S, 5);
  const table: [string, unknown, string, string[]][] = [
    ['a user row takes the optimistic row’s place', row('u-db', 'user', [text('q')]), 'replaced', ['old', 'u-db', 'streaming-5']],
    ['an assistant row takes the placeholder’s place', row('a-db', 'assistant', [text('A')]), 'replaced', ['old', 'user-5', 'a-db']],
    ['a row already shown is skipped', row('old', 'assistant', [text('earlier')]), 'duplicate', ['old', 'user-5', 'streaming-5']],
    ['a row of another session is ignored', { ...row('x', 'user', []), session_id: 's2' }, 'other-session', ['old', 'user-5', 'streaming-5']],
    ['a payload without a content list is refused', { id: 'y', session_id: S, role: 'user', content: 'text' }, 'refused', ['old', 'user-5', 'streaming-5']],
    ['a system row is appended', row('sys', 'system', [text('note')]), 'appended', ['old', 'user-5', 'streaming-5', 'sys']],
  ];
  it.each(table)('%s', (_, payload, outcome, ids) => {
    const result = applyRealtimeRow(sent.messages, payload, S);
    expect(result.outcome).toBe(outcome);
    expect(result.messages.map((m) => m.id)).toEqual(ids);
  });

  it('a whole turn delivered (twice) leaves every row once and no local row', () => {
    let list = sent.messages;
    const stored = [
      row('u-db', 'user', [text('q')]),
      row('a1', 'assistant', [toolUse('t1')]),
      row('r1', 'user', [toolResult('t1')]),
      row('a2', 'assistant', [text('A')]),
    ];
    list = insertToolRow(list, stored[1], sent.placeholderId);
    list = insertToolRow(list, stored[2], sent.placeholderId);
    for (const r of [...stored, ...stored]) list = applyRealtimeRow(list, r, S).messages;
    expect(list.map((m) => m.id)).toEqual(['old', 'u-db', 'a1', 'r1', 'a2']);
    expect(list.every((m) => !m.isStreaming)).toBe(true);
  });

  it('a user row after a reload (no optimistic row) is appended once', () => {
    let list = [row('old', 'assistant', [text('x')])];
    list = applyRealtimeRow(list, row('u2', 'user', [text('q')]), S).messages;
    const again = applyRealtimeRow(list, row('u2', 'user', [text('q')]), S);
    expect(again.messages.map((m) => m.id)).toEqual(['old', 'u2']);
  });
});

describe('seeding and resync', () => {
  const loaded = [row('m1', 'user', [text('q')]), row('m2', 'assistant', [text('a')])];
  it('starts from pending rows, else the loaded session when it is this one', () => {
    const pending = appendTurn([], [text('q')], S, 1).messages;
    expect(seedMessages(pending, { id: S, messages: loaded }, S)).toEqual(pending);
    expect(seedMessages(null, { id: S, messages: loaded }, S)).toEqual(loaded);
    expect(seedMessages(null, { id: 'other', messages: loaded }, S)).toEqual([]);
  });
  it('keeps a list with optimistic rows and one with the same ids', () => {
    const optimistic = appendTurn(loaded, [text('more')], S, 2).messages;
    expect(resync(optimistic, loaded)).toBe(optimistic);
    const same = loaded.map((m) => ({ ...m }));
    expect(resync(same, loaded)).toBe(same);
    expect(resync([loaded[0]], loaded)).toEqual(loaded);
  });
});

describe('the stream event subscriptions', () => {
  function subscribe() {
    const seen: string[] = [];
    const handlers: StreamHandlers = {
      onStreamStart: (s) => seen.push(`start ${s}`),
      onStreamChunk: (s, t) => seen.push(`chunk ${s} ${t}`),
      onToolCallStart: (s, n, i) => seen.push(`tool-start ${s} ${n} ${i}`),
      onToolCallComplete: (s, n, i) => seen.push(`tool-end ${s} ${n} ${i}`),
      onStreamComplete: (s) => seen.push(`end ${s}`),
      onStreamError: (e) => seen.push(`error ${e.sessionId} ${e.message}`),
      onMessageAdded: (s, m) => seen.push(`added ${s} ${m.id} ${m.created_at} ${String(m.metadata)}`),
      onMessageInserted: (r) => seen.push(`inserted ${(r as { id: string }).id}`),
    };
    return { seen, stop: subscribeStream(handlers) };
  }

  it('reads each event’s payload fields, and nothing after the unsubscribe', async () => {
    const bridge = scriptedBridge({});
    const { seen, stop } = subscribe();
    await flush();
    const events: [string, unknown][] = [
      ['stream-start', { session_id: S }],
      ['stream-chunk', { session_id: S, text: 'Hal' }],
      ['stream-tool-start', { session_id: S, tool_id: 't1', tool_name: 'vireon_query' }],
      ['stream-tool-end', { session_id: S, tool_id: 't1', tool_name: 'vireon_query', input: {} }],
      ['message-added', { session_id: S, message: { id: 'a1', role: 'assistant', content: [], timestamp: 'T' } }],
      ['message-inserted', { id: 'r1' }],
      ['stream-end', { session_id: S, message: {} }],
      ['stream-error', { message: 'Boom', session_id: 's2' }],
      ['stream-error', 'Old form'],
    ];
    for (const [event, payload] of events) bridge.emit(event, payload);
    expect(seen).toEqual([
      `start ${S}`,
      `chunk ${S} Hal`,
      `tool-start ${S} vireon_query t1`,
      `tool-end ${S} vireon_query t1`,
      `added ${S} a1 T null`,
      'inserted r1',
      `end ${S}`,
      'error s2 Boom',
      'error null Old form',
    ]);
    stop();
    bridge.emit('stream-chunk', { session_id: S, text: 'late' });
    expect(seen).toHaveLength(9);
  });

  it.each([
    [{ message: 'Boom', session_id: S }, true],
    [{ message: 'Boom', session_id: 'other' }, false],
    ['Boom', true],
  ])('"stream-error" %j applies to this chat: %s', (payload, applies) => {
    expect(streamErrorApplies(readStreamError(payload), S)).toBe(applies);
  });
});

describe('the composer’s file rules', () => {
  // A file of the given size without its bytes (the checks read only name, size and type).
  const file = (name: string, size: number, type = 'application/pdf') => Object.defineProperty(new File([], name, { type }), 'size', { value: size }) as File;

  it.each([
    ['exactly 10 MiB', file('a.pdf', MAX_FILE_BYTES), null],
    ['one byte more', file('a.pdf', MAX_FILE_BYTES + 1), 'a.pdf is 10.0 MB — the limit is 10 MB.'],
    ['empty', file('a.pdf', 0), 'a.pdf is empty.'],
    ['a text file', file('a.txt', 3, 'text/plain'), 'a.txt: this file type is not supported. Images and PDF are.'],
    ['a WebP image', file('a.webp', 3, 'image/webp'), null],
  ])('%s', (_, f, refusal) => {
    setLocale('en');
    const outcome = addFiles([], [f]);
    expect(outcome.notices).toEqual(refusal ? [refusal] : []);
    expect(outcome.files).toHaveLength(refusal ? 0 : 1);
  });

  it('checks in order: empty, then type, then size', () => {
    expect(checkFile(file('x', 0, 'text/plain'))).toMatchObject({ code: 'empty' });
    expect(checkFile(file('x', MAX_FILE_BYTES + 1, 'text/plain'))).toMatchObject({
      code: 'unsupported_type',
      error: 'Unsupported file type: text/plain (x)',
    });
  });

  it.each([
    ['21 files on an empty composer', 0, 21, '21 Dateien sind zu viele — höchstens 20 pro Nachricht. Es wurde nichts hinzugefügt.'],
    ['2 more with 19 held', 19, 2, '21 Dateien sind zu viele — höchstens 20 pro Nachricht. Es wurde nichts hinzugefügt.'],
  ])('%s: nothing added', (_, heldCount, addedCount, notice) => {
    const held = Array.from({ length: heldCount }, (_, i) => file(`h${i}.pdf`, 1));
    const added = Array.from({ length: addedCount }, (_, i) => file(`n${i}.pdf`, 1));
    expect(addFiles(held, added)).toEqual({ files: held, notices: [notice] });
  });

  it('refuses a name held already or twice in one batch, and merges notices once each', () => {
    const outcome = addFiles([file('a.pdf', 1)], [file('a.pdf', 1), file('b.pdf', 1), file('b.pdf', 1)]);
    expect(outcome.files.map((f) => f.name)).toEqual(['a.pdf', 'b.pdf']);
    expect(outcome.notices).toEqual(['Diese Datei wurde bereits hinzugefügt', 'Diese Datei wurde bereits hinzugefügt']);
    expect(mergeNotice('Diese Datei wurde bereits hinzugefügt', outcome.notices)).toBe('Diese Datei wurde bereits hinzugefügt');
  });

  it('builds the blocks of a send', () => {
    expect(
      composeBlocks('  Hallo ', [
        { name: 'b.pdf', type: 'application/pdf', base64: 'QQ==' },
        { name: 'c.png', type: 'image/png', base64: 'Qg==' },
      ]),
    ).toEqual([
      { type: 'text', text: 'Hallo' },
      { type: 'document', title: 'b.pdf', source: { type: 'base64', media_type: 'application/pdf', data: 'QQ==' } },
      { type: 'image', source: { type: 'base64', media_type: 'image/png', data: 'Qg==' } },
    ]);
  });

  it('rebuilds the files of a pending first message from its blocks', () => {
    expect(
      filesOfBlocks([
        text('q'),
        { type: 'document', title: 'a.pdf', source: { type: 'base64', media_type: 'application/pdf', data: 'QQ==' } },
        { type: 'image', source: { type: 'base64', media_type: 'image/png', data: 'Qg==' } },
      ]),
    ).toEqual([
      { name: 'a.pdf', mediaType: 'application/pdf', base64: 'QQ==' },
      { name: 'attachment_3', mediaType: 'image/png', base64: 'Qg==' },
    ]);
  });
});

describe('turns, spacer and activity', () => {
  it('groups a person’s text message into a human turn and the rest into one assistant turn', () => {
    const list = [
      row('u1', 'user', [text('q')]),
      row('a1', 'assistant', [toolUse('t1')]),
      row('r1', 'user', [toolResult('t1')]),
      row('a2', 'assistant', [text('A')]),
    ];
    const turns = groupTurns(list);
    expect(turns.map((t) => [t.kind, t.turnKey, t.messages.length])).toEqual([
      ['human', 'u1', 1],
      ['assistant', 'a1', 3],
    ]);
    const merged = mergeTurn(turns[1]);
    expect([merged.id, merged.role, merged.content.length]).toEqual(['a1', 'assistant', 3]);
  });

  it.each([
    ['no anchor', { anchorOffset: null, containerTop: 0, visibleHeight: 600, columnHeightWithoutSpacer: 2000, composerHeight: 84 }, 0, 128],
    ['a pinned anchor', { anchorOffset: 900, containerTop: 10, visibleHeight: 600, columnHeightWithoutSpacer: 1000, composerHeight: 84 }, 882, 398],
    ['a window far below', { anchorOffset: 900, containerTop: 40, visibleHeight: 600, columnHeightWithoutSpacer: 1000, composerHeight: 84 }, 900, 416],
  ])('spacer with %s', (_, input, target, spacer) => {
    expect(spacerFor(input)).toEqual({ target, spacer });
  });

  it('labels the activity with the running tool, else "Responding"', () => {
    const list = [row('a1', 'assistant', [toolUse('t1', 'knowledge_search'), toolUse('t2', 'custom_tool')])];
    const label = (n: string) => `label:${n}`;
    expect(activityLabel(list, new Set(['t2']), label, 'Antwortet')).toBe('label:custom_tool');
    expect(activityLabel(list, new Set(), label, 'Antwortet')).toBe('Antwortet');
  });
});

describe('knowledge and sent files', () => {
  it('titles and documents a chat', () => {
    const list = [
      row('u1', 'user', [text('Wie lege ich eine Terminart an und was muss ich dabei beachten, bitte?\nZweite Zeile')]),
      row('a1', 'assistant', [text('✅ Kurz.')]),
      row('a2', 'assistant', [text('Öffnen Sie die Verwaltung ☀ und legen Sie sie an.')]),
    ];
    expect(defaultTitle(list)).toBe('Wie lege ich eine Terminart an und was muss ich da...');
    expect(defaultTitle([])).toBe('Conversation');
    expect(chatMarkdown(list)).toBe('Öffnen Sie die Verwaltung  und legen Sie sie an.');
    expect(chatMarkdown(list.slice(0, 2))).toBeNull();
  });

  it('shows a saved document as a hidden row with its preview', () => {
    const r = documentRow({ id: 'd1', title: 'T', content: '<h1>Kopf</h1><p>Text &amp; mehr</p>', createdAt: 'C' }, S);
    expect(r).toMatchObject({
      id: 'doc-d1',
      created_at: 'C',
      content: [{ type: 'knowledge_document', contentPreview: 'Kopf Text & mehr', tags: [], isShared: false, organizationId: '' }],
    });
    expect(listedMessages([r])).toEqual([]);
  });

  it.each([
    [
      { status: 'ready', name: 'a.pdf', media_type: 'application/pdf', base64: 'QQ==' },
      { file: { name: 'a.pdf', media_type: 'application/pdf', base64: 'QQ==' } },
    ],
    [{ status: 'unavailable', reason: 'not_held' }, { refusal: 'localActions.sentFile.notHeld' }],
    [{ status: 'unavailable', reason: 'something_new' }, { refusal: 'localActions.sentFile.failed' }],
  ])('file_refs_read answering %j', async (answer, outcome) => {
    const bridge = scriptedBridge({ file_refs_read: answer });
    expect(await readSentFile('fr_1', S)).toEqual(outcome);
    expect(bridge.calls).toEqual([{ name: 'file_refs_read', args: { refId: 'fr_1', sessionId: S } }]);
  });
});
