// The chat view in the real main page, signed in, with the scripted bridge playing the native turn:
// streaming, tool rows, realtime rows, Stop, the pinned message, the composer's limits and errors of
// other chats.

import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { describe, test } from 'node:test';
import { bridgeStandIn, chatAnswers, clockStartFor, sharedSuite, watchPage } from './harness.mjs';

const suite = sharedSuite();
const S = 's1';

const text = (t) => ({ type: 'text', text: t });
const LONG = Array.from({ length: 40 }, (_, i) => `Zeile ${i + 1} einer früheren Antwort.`).join('\n');
const EARLIER = [
  { id: 'm1', role: 'user', content: [text('Erste Frage')], timestamp: '2026-12-18T08:00:00Z' },
  { id: 'm2', role: 'assistant', content: [text(LONG)], timestamp: '2026-12-18T08:00:05Z' },
];

// The native side asks to run a prepared script in this chat.
const LOCAL_ACTION_REQUEST = {
  request_id: 'l1',
  session_id: S,
  recipe_id: 'vireon_client_check',
  integration: 'vireon',
  summary: null,
  script: 'vireon-client --check\n',
  resolved: {},
};

async function openChat({ messages = [], locale, answers = {} } = {}) {
  const page = await suite.browser.context.newPage();
  const problems = await watchPage(page);
  await page.clock.install({ time: clockStartFor(new Date('2026-12-18T09:01:00Z')) });
  await page.addInitScript(
    ([answers, loc]) => {
      window.__bridgeAnswers = answers;
      localStorage.setItem('flag:KNOWLEDGE_HUB', 'false');
      if (loc) localStorage.setItem('corvella_locale', loc);
      else localStorage.removeItem('corvella_locale');
    },
    [
      {
        ...chatAnswers(S, 'Termine', messages),
        send_message: [],
        cancel_operation: null,
        ...answers,
      },
      locale,
    ],
  );
  await page.addInitScript(bridgeStandIn);
  // As the real command, send_message answers once the whole turn is over (the test ends it).
  if (!('send_message' in answers))
    await page.addInitScript(() => {
      window.__bridgeAnswers.send_message = () => new Promise((resolve) => (window.__finishTurn = () => resolve([])));
    });
  await page.setViewportSize({ width: 1200, height: 800 });
  await page.goto(`${suite.server.origin}/index.html#/chat/${S}`);
  await page.waitForSelector(`[data-chat-view="${S}"]`);
  // From here on only the test moves the page's timers and frames.
  await page.clock.pauseAt(new Date('2026-12-18T09:01:00Z'));
  const emit = (event, payload) => page.evaluate(([e, p]) => window.__bridgeEmit(e, p), [event, payload]);
  const calls = (name) => page.evaluate((n) => window.__bridgeCalls.filter((c) => c.name === n).map((c) => c.args), name);
  const settle = (ms = 250) => page.clock.runFor(ms);
  const send = async (message) => {
    await page.fill('[data-composer-text]', message);
    await page.press('[data-composer-text]', 'Enter');
    await page.waitForFunction(() => window.__bridgeCalls.some((c) => c.name === 'send_message'));
    await settle();
  };
  const articles = () =>
    page.$$eval('article[data-message-id]', (list) =>
      list.map((a) => ({ id: a.dataset.messageId, ids: a.dataset.messageIds, role: a.dataset.role, text: a.textContent })),
    );
  const pageErrors = () => problems.filter((p) => p.startsWith('error:'));
  return { page, emit, calls, settle, send, articles, pageErrors };
}

// A long chat: questions and answers of a few lines, one after the other.
const longChat = (length) =>
  Array.from({ length }, (_, i) => ({
    id: `m${i}`,
    role: i % 2 === 0 ? 'user' : 'assistant',
    content: [text(i % 2 === 0 ? `Frage ${i}` : `Antwort ${i}\n\n- Punkt eins\n- Punkt zwei\n\nEnde ${i}.`)],
    timestamp: '2026-12-18T08:00:00Z',
  }));

// A long chat opened, at rest at its end.
async function openLongChat(length = 300) {
  const messages = longChat(length);
  const opened = await openChat({ messages });
  await opened.page.waitForSelector(`article[data-message-id="m${length - 1}"]`);
  await opened.settle(3000);
  return { ...opened, messages };
}

// Until what the list draws holds still.
async function untilDrawnHoldsStill(page, settle) {
  const drawnNow = () =>
    page.$$eval('[data-message-list] article[data-message-id], [data-turns-away]', (list) => list.map((a) => a.dataset.messageId ?? 'away').join(' '));
  for (let last = '', now = await drawnNow(), n = 0; now !== last && n < 50; n++) {
    await settle(50);
    [last, now] = [now, await drawnNow()];
  }
}

describe('chat view', () => {
  test('a chat of 300 messages opens at its end; scrolled through to its first message and back, the turns near the view are drawn, those far from it put away, what is shown staying in place', async () => {
    const { page, settle, articles, pageErrors, messages } = await openLongChat();
    const ids = messages.map((m) => m.id);
    const view = await page.$eval('[data-message-list]', (list) => {
      const box = list.getBoundingClientRect();
      const last = list.querySelector('article[data-message-id="m299"]').getBoundingClientRect();
      return { atEnd: list.scrollTop + list.clientHeight >= list.scrollHeight - 2, lastInView: last.top >= box.top && last.top < box.bottom };
    });
    assert.deepEqual(view, { atEnd: true, lastInView: true });
    // Far from the top, the earliest turns are not drawn.
    const atOpen = (await articles()).length;
    assert.ok(atOpen >= 10 && atOpen < 150, `${atOpen} turns drawn at the end`);

    // The person scrolls half a screen at a time up to the first message, then down to the end again.
    // Each time what was on the screen has moved by just the distance scrolled, whatever was drawn or
    // put away above it; the drawn turns are in the chat's order, and far from the view none is drawn.
    const seen = new Set();
    const step = async (by) => {
      const before = await page.$eval(
        '[data-message-list]',
        (list, by) => {
          const box = list.getBoundingClientRect();
          const shown = [...list.querySelectorAll('article[data-message-id]')].find((a) => a.getBoundingClientRect().bottom > box.top + 100);
          const from = list.scrollTop;
          const top = shown.getBoundingClientRect().top;
          window.__scrolled = new Promise((resolve) => list.addEventListener('scroll', resolve, { once: true }));
          list.scrollTop += by;
          if (list.scrollTop === from) window.__scrolled = null;
          return { id: shown.dataset.messageId, top, moved: from - list.scrollTop };
        },
        by,
      );
      await page.evaluate(() => window.__scrolled);
      await untilDrawnHoldsStill(page, settle);
      const after = await page.$eval(
        '[data-message-list]',
        (list, id) => {
          const box = list.getBoundingClientRect();
          const all = [...list.querySelectorAll('article[data-message-id]')];
          const near = all.filter(
            (a) => a.getBoundingClientRect().bottom > box.top - 2 * box.height && a.getBoundingClientRect().top < box.bottom + 2 * box.height,
          );
          return {
            top: list.querySelector(`article[data-message-id="${id}"]`)?.getBoundingClientRect().top,
            drawn: all.map((a) => a.dataset.messageId),
            near: near.map((a) => a.dataset.messageId),
            far: all.filter((a) => a.getBoundingClientRect().bottom < box.top - 6 * box.height || a.getBoundingClientRect().top > box.bottom + 6 * box.height)
              .length,
            scrollTop: list.scrollTop,
            atEnd: list.scrollTop + list.clientHeight >= list.scrollHeight - 2,
            undrawn: !!list.querySelector('[data-turns-undrawn]'),
          };
        },
        before.id,
      );
      assert.ok(
        after.top !== undefined && Math.abs(after.top - (before.top + before.moved)) <= 1,
        `${before.id} at ${before.top} scrolled by ${before.moved} is at ${after.top}`,
      );
      const order = after.drawn.map((id) => ids.indexOf(id));
      assert.deepEqual(
        order,
        [...order].sort((a, b) => a - b),
        'the drawn turns in order',
      );
      // Every turn near the view is drawn; far from it only the tail (the last message and the two before it).
      const from = ids.indexOf(after.near[0]);
      const to = ids.indexOf(after.near.at(-1));
      assert.deepEqual(after.near, ids.slice(from, to + 1));
      assert.ok(after.far <= 3, `${after.far} turns drawn far from the view`);
      for (const id of after.drawn) seen.add(id);
      return after;
    };
    let at = await step(-400);
    for (let n = 0; n < 400 && (at.scrollTop > 0 || at.undrawn); n++) at = await step(-400);
    assert.equal(at.scrollTop, 0);
    assert.equal(at.drawn[0], 'm0');
    assert.ok(!at.drawn.includes('m150'), 'the middle of the chat put away at its top');
    for (let n = 0; n < 400 && !at.atEnd; n++) at = await step(400);
    assert.ok(at.atEnd);
    assert.deepEqual(
      ids.filter((id) => seen.has(id)),
      ids,
    );
    assert.deepEqual(pageErrors(), []);
    await page.close();
  });

  test('the person who scrolls on before the turns a scroll asked for are drawn stays where they scrolled to', async () => {
    const { page, settle, pageErrors } = await openLongChat();
    // A wheel turned in several steps: the list's first step asks for earlier turns, and the next step
    // scrolls on in the same moment, before they are drawn. What the person then sees stays in place.
    let changes = 0;
    for (let n = 0; n < 16; n++) {
      await page.$eval('[data-message-list]', (list) => {
        const drawn = () => [...list.querySelectorAll('article[data-message-id]')];
        const count = drawn().length;
        // Heard after the list's own handler, which has asked for the turns the first step needs.
        window.__scrolled = new Promise((resolve) =>
          list.addEventListener(
            'scroll',
            () => {
              list.scrollTop -= 300;
              const box = list.getBoundingClientRect();
              const shown = drawn().find((a) => a.getBoundingClientRect().bottom > box.top + 100);
              resolve({ id: shown.dataset.messageId, top: shown.getBoundingClientRect().top, count });
            },
            { once: true },
          ),
        );
        list.scrollTop -= 400;
      });
      const seen = await page.evaluate(() => window.__scrolled);
      await untilDrawnHoldsStill(page, settle);
      const after = await page.$eval(
        '[data-message-list]',
        (list, id) => ({
          top: list.querySelector(`article[data-message-id="${id}"]`)?.getBoundingClientRect().top,
          count: list.querySelectorAll('article[data-message-id]').length,
        }),
        seen.id,
      );
      if (after.count !== seen.count) changes++;
      assert.ok(after.top !== undefined && Math.abs(after.top - seen.top) <= 1, `step ${n}: ${seen.id} seen at ${seen.top} is at ${after.top}`);
    }
    assert.ok(changes > 0, 'no step drew or put away a turn');
    assert.deepEqual(pageErrors(), []);
    await page.close();
  });

  test('while the person turns the wheel up through turns drawn on the way, the list sets its position only once the wheel stands still, and nothing shown moves then', async () => {
    // Setting the position would stop the browser's animation of a wheel turn half-way, the rest of the
    // turn lost; what a turn drawn with a height other than the one told for it moves is taken up above,
    // and put right once the wheel has stood still.
    const { page, settle, pageErrors } = await openLongChat();
    await page.$eval('[data-message-list]', (list) => {
      const own = Object.getOwnPropertyDescriptor(Element.prototype, 'scrollTop');
      window.__positionsSet = { whileTurning: 0, after: 0 };
      let wheel = 0;
      list.addEventListener('wheel', () => (wheel = performance.now()), { capture: true });
      Object.defineProperty(list, 'scrollTop', {
        get: () => own.get.call(list),
        set: (value) => {
          window.__positionsSet[performance.now() - wheel < 100 ? 'whileTurning' : 'after']++;
          own.set.call(list, value);
        },
      });
    });
    const box = await page.$eval('[data-message-list]', (list) => {
      const { x, y, width, height } = list.getBoundingClientRect();
      return { x: x + width / 2, y: y + height / 3 };
    });
    await page.mouse.move(box.x, box.y);
    const shown = () =>
      page.$eval('[data-message-list]', (list) => {
        const box = list.getBoundingClientRect();
        const drawn = [...list.querySelectorAll('article[data-message-id]')];
        const first = drawn.find((a) => a.getBoundingClientRect().bottom > box.top + 100);
        return { count: drawn.length, id: first.dataset.messageId, top: first.getBoundingClientRect().top };
      });
    let changes = 0;
    let last = await shown();
    for (let n = 0; n < 20; n++) {
      await page.mouse.wheel(0, -300);
      await untilDrawnHoldsStill(page, settle);
      const now = await shown();
      if (now.count !== last.count) changes++;
      // Once the wheel has stood still the list may put its spacer right: what is shown stays.
      await settle(400);
      const still = await page.$eval(
        '[data-message-list]',
        (list, id) => list.querySelector(`article[data-message-id="${id}"]`)?.getBoundingClientRect().top,
        now.id,
      );
      assert.ok(still !== undefined && Math.abs(still - now.top) <= 1, `step ${n}: ${now.id} was at ${now.top} and is at ${still} once the wheel stood still`);
      last = now;
    }
    assert.ok(changes > 0, 'no turn was drawn on the way');
    const state = await page.$eval('[data-message-list]', (list) => ({
      set: window.__positionsSet,
      undrawn: list.dataset.turnsUndrawn !== undefined,
      at: list.scrollTop,
    }));
    assert.ok(state.undrawn && state.at > 0, `the wheel reached the chat's top: ${JSON.stringify(state)}`);
    assert.equal(state.set.whileTurning, 0, 'the list set its position while the wheel turned');
    assert.ok(state.set.after > 0, 'the list never put its spacer right');
    assert.deepEqual(pageErrors(), []);
    await page.close();
  });

  test('a scripted turn streams in order with tool rows above the text; stored rows replace the local ones once', async () => {
    const { page, emit, calls, settle, send, articles, pageErrors } = await openChat();
    await page.waitForSelector('[data-chat-empty]');
    await send('Wie viele Termine?');
    assert.deepEqual(await calls('send_message'), [{ sessionId: S, content: 'Wie viele Termine?', files: [], attachments: [] }]);

    await emit('stream-start', { session_id: S });
    await emit('stream-chunk', { session_id: S, text: 'Es ' });
    await emit('stream-tool-start', { session_id: S, tool_id: 't1', tool_name: 'vireon_query' });
    await emit('message-added', {
      session_id: S,
      message: {
        id: 'a1',
        role: 'assistant',
        content: [text('Ich frage nach.'), { type: 'tool_use', id: 't1', name: 'vireon_query', input: {} }],
        timestamp: 'T',
      },
    });
    await emit('message-added', {
      session_id: S,
      message: { id: 'r1', role: 'user', content: [{ type: 'tool_result', tool_use_id: 't1', content: '12' }], timestamp: 'T' },
    });
    await emit('stream-chunk', { session_id: 's2', text: 'FREMD' });
    await settle();
    assert.equal(await page.textContent('[data-activity]'), 'SQL-Abfrage wird ausgeführt');
    await emit('stream-tool-end', { session_id: S, tool_id: 't1', tool_name: 'vireon_query', input: {} });
    await emit('stream-chunk', { session_id: S, text: 'sind ' });
    await emit('stream-chunk', { session_id: S, text: '12.' });
    await settle();
    assert.equal(await page.textContent('[data-activity]'), 'Antwortet');

    const during = await articles();
    assert.deepEqual(
      during.map((a) => [a.role, a.ids.split(' ').map((id) => id.replace(/-\d+$/, '-N'))]),
      [
        ['user', ['user-N']],
        ['assistant', ['a1', 'streaming-N']], // the result-only row r1 stays out of the list
      ],
    );
    const order = await page.$eval('article[data-role="assistant"]', (a) => {
      const card = a.querySelector('[data-tool-card="vireon_query"]');
      const blocks = [...a.querySelectorAll('[data-markdown]')];
      return { texts: blocks.map((b) => b.textContent), toolAbove: !!(card.compareDocumentPosition(blocks[0]) & Node.DOCUMENT_POSITION_FOLLOWING) };
    });
    assert.deepEqual(order, { texts: ['Es sind 12.'], toolAbove: true });

    const stored = [
      { id: 'u-db', session_id: S, role: 'user', content: [text('Wie viele Termine?')], metadata: {}, created_at: 'T1' },
      {
        id: 'a1',
        session_id: S,
        role: 'assistant',
        content: [{ type: 'tool_use', id: 't1', name: 'vireon_query', input: {} }],
        metadata: {},
        created_at: 'T2',
      },
      { id: 'r1', session_id: S, role: 'user', content: [{ type: 'tool_result', tool_use_id: 't1', content: '12' }], metadata: {}, created_at: 'T3' },
      { id: 'a2', session_id: S, role: 'assistant', content: [text('Es sind 12.')], metadata: {}, created_at: 'T4' },
    ];
    await emit('stream-end', { session_id: S, message: {} });
    for (const row of [...stored, ...stored]) await emit('message-inserted', row);
    await settle();
    const after = await articles();
    assert.deepEqual(
      after.map((a) => a.ids),
      ['u-db', 'a1 a2'],
    );
    assert.equal((await page.$('[data-send-button="send"]')) !== null, true);
    assert.deepEqual(pageErrors(), []);
    await page.close();
  });

  // The native turn's events when the model first asks for a tool: each model call streams into a place
  // of its own, so the answer after the tool call shows while it streams, below the call.
  test('the answer after a tool call shows while it streams, and Stop stays until the last call ends', async () => {
    const { page, emit, settle, send, articles, pageErrors } = await openChat();
    await send('Wie viele Termine?');
    await emit('stream-start', { session_id: S });
    await emit('stream-chunk', { session_id: S, text: 'Ich sehe nach.' });
    const call = { type: 'tool_use', id: 't1', name: 'vireon_query', input: {} };
    await emit('stream-end', { session_id: S, message: { id: 'a1', role: 'assistant', content: [text('Ich sehe nach.'), call], timestamp: 'T' } });
    await emit('message-added', { session_id: S, message: { id: 'a1', role: 'assistant', content: [text('Ich sehe nach.'), call], timestamp: 'T' } });
    await emit('message-added', {
      session_id: S,
      message: { id: 'r1', role: 'user', content: [{ type: 'tool_result', tool_use_id: 't1', content: '12' }], timestamp: 'T' },
    });
    await settle();
    assert.equal((await page.$('[data-send-button="stop"]')) !== null, true);
    await emit('stream-start', { session_id: S });
    await emit('stream-chunk', { session_id: S, text: 'Es sind 12.' });
    await settle();
    const during = await articles();
    assert.deepEqual(
      during.map((a) => a.ids.split(' ').map((id) => id.replace(/-\d+$/, '-N'))),
      [['user-N'], ['a1', 'streaming-N']],
    );
    assert.match(during[1].text, /Ich sehe nach\..*Es sind 12\./s);
    await emit('stream-end', { session_id: S, message: { id: 'a2', role: 'assistant', content: [text('Es sind 12.')], timestamp: 'T' } });
    await settle();
    assert.deepEqual(
      (await articles()).map((a) => a.ids),
      [during[0].ids, 'a1 a2'],
    );
    assert.equal((await page.$('[data-send-button="send"]')) !== null, true);
    assert.deepEqual(pageErrors(), []);
    await page.close();
  });

  test('Stop invokes cancel_operation and gives the send button back at once', async () => {
    const { page, emit, calls, settle, send } = await openChat({ messages: EARLIER });
    await send('Bitte lang antworten');
    await emit('stream-start', { session_id: S });
    await settle();
    await page.click('[data-send-button="stop"]');
    await page.waitForSelector('[data-send-button="send"]');
    assert.deepEqual(await calls('cancel_operation'), [{ sessionId: S }]);
    assert.equal(await page.getAttribute('[data-send-button]', 'aria-label'), 'Nachricht senden');
    await page.close();
  });

  test('the pinned message stays at the top while the answer grows, until a 6 px upward scroll', async () => {
    const { page, emit, settle, send } = await openChat({ messages: EARLIER });
    await settle(300);
    await send('Und wie viele Ressourcen?');
    await emit('stream-start', { session_id: S });
    const top = () =>
      page.evaluate(() => {
        const list = document.querySelector('[data-message-list]');
        const pinned = [...document.querySelectorAll('article[data-role="user"]')].pop();
        const box = list.getBoundingClientRect();
        return { offset: pinned.getBoundingClientRect().top - box.top, scroll: list.scrollTop, gap: Math.max(0, 28 - box.top) };
      });
    await settle(300);
    const pinned = await top();
    // Pinned: the person's message sits the top gap below the list's top edge.
    assert.ok(pinned.scroll > 0 && Math.abs(pinned.offset - pinned.gap) <= 1, JSON.stringify(pinned));
    const offsets = [];
    for (let i = 0; i < 30; i++) {
      await emit('stream-chunk', { session_id: S, text: `Absatz ${i} der Antwort, der die Liste wachsen lässt.\n\n` });
      await settle(50);
      offsets.push((await top()).offset);
    }
    for (const o of offsets) assert.ok(Math.abs(o - pinned.offset) <= 1, `${o} vs ${pinned.offset}`);
    const grown = await page.$eval('article[data-streaming]', (a) => a.getBoundingClientRect().height);
    assert.ok(grown > 600, `the answer grew to ${grown}px`);

    await page.$eval('[data-message-list]', (list) => {
      list.scrollTop -= 6;
    });
    await settle(50);
    const moved = await top();
    for (let i = 0; i < 10; i++) {
      await emit('stream-chunk', { session_id: S, text: `Weiterer Absatz ${i}.\n\n` });
      await settle(150);
    }
    const still = await top();
    assert.ok(Math.abs(moved.offset - pinned.offset - 6) <= 1, JSON.stringify({ moved, pinned }));
    assert.ok(Math.abs(still.offset - moved.offset) <= 1, JSON.stringify({ still, moved }));
    const dir = process.env.CORVELLA_UI_ARTIFACTS;
    if (dir) {
      mkdirSync(dir, { recursive: true });
      await page.screenshot({ path: join(dir, 'chat-pinned-streaming.png') });
    }
    await page.close();
  });

  test('nothing in the list or in the composer stack over it, an approval card waiting there included, draws a blurred shadow', async () => {
    // The stack is sticky over the list and painted anew in every frame the list moves; without a GPU
    // a blurred shadow there stretches each such frame.
    const { page, emit, settle } = await openChat({ messages: EARLIER, answers: { respond_to_local_action: null } });
    await page.waitForFunction(() => window.__bridgeCalls.some((c) => c.name === 'event:listen' && c.args.event === 'local-action-request'));
    await emit('local-action-request', LOCAL_ACTION_REQUEST);
    await settle();
    await page.waitForSelector('[data-composer-area] [data-dialog="local-action"]');
    const blurred = await page.evaluate(() =>
      [...document.querySelectorAll('[data-message-list] *')].flatMap((element) => {
        // Each shadow's lengths after its colour: x, y, blur, spread.
        const shadows = getComputedStyle(element)
          .boxShadow.replace(/rgba?\([^)]*\)/g, '')
          .split(',');
        const blur = Math.max(0, ...shadows.map((shadow) => parseFloat(shadow.trim().split(/\s+/)[2] ?? '0') || 0));
        return blur > 0 ? [`${element.tagName.toLowerCase()}.${element.className}: ${getComputedStyle(element).boxShadow}`] : [];
      }),
    );
    assert.deepEqual(blurred, []);
    await page.close();
  });

  test('the composer’s limits: 21 files, 10 MiB ± 1 byte, duplicates, the 4 s notice', async () => {
    const { page, settle } = await openChat({ locale: 'en' });
    const pdf = (name, size) => ({ name, mimeType: 'application/pdf', buffer: Buffer.alloc(size, 0x25) });
    const tiles = () => page.$$eval('[data-file-tile]', (list) => list.map((t) => t.dataset.fileTile));
    const notice = () => page.$eval('[data-notice]', (n) => n.firstChild.textContent).catch(() => null);
    const pick = (files) => page.setInputFiles('[data-file-picker]', files);

    await pick(Array.from({ length: 21 }, (_, i) => pdf(`f${i}.pdf`, 10)));
    assert.deepEqual(await tiles(), []);
    assert.equal(await notice(), '21 files is too many — at most 20 per message. Nothing was added.');
    await settle(3999);
    assert.notEqual(await notice(), null);
    await settle(1);
    await page.waitForSelector('[data-notice]', { state: 'detached' });

    await pick([pdf('exact.pdf', 10 * 1024 * 1024), pdf('over.pdf', 10 * 1024 * 1024 + 1), pdf('empty.pdf', 0)]);
    assert.deepEqual(await tiles(), ['exact.pdf']);
    assert.equal(await notice(), 'over.pdf is 10.0 MB — the limit is 10 MB.\nempty.pdf is empty.');
    await pick([pdf('exact.pdf', 5), pdf('b.pdf', 5), pdf('b.pdf', 5)]);
    assert.deepEqual(await tiles(), ['exact.pdf', 'b.pdf']);
    assert.equal(await notice(), 'over.pdf is 10.0 MB — the limit is 10 MB.\nempty.pdf is empty.\nThis file has already been added');
    assert.equal(await page.getAttribute('[data-file-tile="b.pdf"] [role="button"]', 'aria-label'), 'b.pdf 5 B');
    // A PDF's tile names the file under a drawn document icon.
    assert.equal(await page.textContent('[data-file-tile="b.pdf"] [data-file-name]'), 'b.pdf');
    assert.ok(await page.$('[data-file-tile="b.pdf"] [data-file-icon] svg'));

    await pick(Array.from({ length: 19 }, (_, i) => pdf(`g${i}.pdf`, 1)));
    assert.equal((await tiles()).length, 2);
    assert.match(await notice(), /21 files is too many/);
    await page.close();
  });

  test('an error of another chat leaves this one streaming; its own error stops it with a toast', async () => {
    const { page, emit, settle, send, pageErrors } = await openChat({ messages: EARLIER });
    await send('Noch eine Frage');
    await emit('stream-start', { session_id: S });
    await emit('stream-chunk', { session_id: S, text: 'Teil' });
    await emit('stream-error', { message: 'Fehler in einem anderen Chat', session_id: 's2' });
    await settle();
    assert.ok(await page.$('[data-send-button="stop"]'));
    assert.equal(await page.$('[data-sonner-toast]'), null);
    await emit('stream-chunk', { session_id: S, text: ' zwei' });
    await settle();
    assert.equal(await page.textContent('article[data-streaming] [data-markdown]'), 'Teil zwei');

    await emit('stream-error', { message: 'Die Antwort ist abgebrochen', session_id: S });
    await settle();
    await page.waitForSelector('[data-send-button="send"]');
    await page.waitForSelector('[data-sonner-toast]:has-text("Die Antwort ist abgebrochen")');
    assert.deepEqual(pageErrors(), []);
    await page.close();
  });
  test('Save to Knowledge: the suggested title, the answers as the document, the note stored', async () => {
    const answer = 'Eine Terminart legen Sie unter **Verwaltung** an.';
    const { page, calls, settle } = await openChat({
      messages: [
        { id: 'm1', role: 'user', content: [text('Wie lege ich eine Terminart an?')], timestamp: '2026-12-18T08:00:00Z' },
        { id: 'm2', role: 'assistant', content: [text(answer)], timestamp: '2026-12-18T08:00:05Z' },
      ],
      answers: { generate_session_title: 'Terminart anlegen', knowledge_create_document: 'doc-1', save_message: null },
    });
    await page.click('[aria-label="Weitere Optionen"]');
    await page.click('[role="menuitem"]:has-text("Im Wissen speichern")');
    await settle();
    await page.waitForFunction(() => document.querySelector('[data-save-title]')?.value === 'Terminart anlegen');
    assert.deepEqual(await calls('generate_session_title'), [{ sessionId: S, firstMessage: 'Wie lege ich eine Terminart an?' }]);
    assert.equal(await page.innerHTML('[data-save-content] strong'), 'Verwaltung');
    await page.click('[data-save-button]');
    await page.waitForSelector('[data-save-button]:has-text("Gespeichert!")');
    const [created] = await calls('knowledge_create_document');
    assert.equal(created.title, 'Terminart anlegen');
    assert.equal(created.organizationId, 'o1');
    assert.match(created.content, /<strong>Verwaltung<\/strong>/);
    await settle(100);
    const [stored] = await calls('save_message');
    assert.deepEqual(stored, {
      sessionId: S,
      role: 'assistant',
      content: [
        {
          type: 'knowledge_document',
          id: 'doc-1',
          title: 'Terminart anlegen',
          contentPreview: 'Eine Terminart legen Sie unter Verwaltung an.',
          tags: [],
          isShared: false,
          organizationId: 'o1',
        },
      ],
    });
    await settle(1500);
    await page.waitForSelector('[data-save-dialog]', { state: 'detached' });
    await page.close();
  });

  test('a sent file that this computer no longer holds says so', async () => {
    const { page, calls, settle } = await openChat({
      messages: [
        {
          id: 'm1',
          role: 'user',
          content: [{ type: 'file_refs', refs: [{ ref_id: 'fr_01', name: 'Bogen.pdf', bytes: 10 }] }, text('Bitte prüfen')],
          timestamp: '2026-12-18T08:00:00Z',
        },
      ],
      answers: { file_refs_read: { status: 'unavailable', reason: 'not_held' } },
    });
    await settle();
    await page.click('article [data-attachment]');
    await page.waitForFunction(() => window.__bridgeCalls.filter((c) => c.name === 'file_refs_read').length >= 2);
    await settle();
    await page.waitForSelector('[data-sonner-toast]:has-text("Diese Datei ist auf diesem Computer nicht mehr verfügbar")');
    // The card's thumbnail asked first, then the click.
    assert.deepEqual(await calls('file_refs_read'), [
      { refId: 'fr_01', sessionId: S },
      { refId: 'fr_01', sessionId: S },
    ]);
    await page.close();
  });

  test('an approved local action runs in the chat: streamed lines, the elapsed time and a working Stop', async () => {
    const { page, emit, calls, settle, pageErrors } = await openChat({
      messages: EARLIER,
      answers: { respond_to_local_action: null, stop_local_action: null },
    });
    const recipe = LOCAL_ACTION_REQUEST.recipe_id;
    await page.waitForFunction(() =>
      ['local-action-request', 'local-action-line'].every((e) => window.__bridgeCalls.some((c) => c.name === 'event:listen' && c.args.event === e)),
    );
    await emit('local-action-request', LOCAL_ACTION_REQUEST);
    await settle();
    await page.click('[data-dialog="local-action"] [data-approve]');
    await settle();
    assert.deepEqual(await calls('respond_to_local_action'), [{ requestId: 'l1', approved: true, organizationId: 'o1' }]);

    // The native side runs the approved script and reports it line by line.
    await emit('local-action-run-started', { recipe_id: recipe });
    await emit('local-action-line', { recipe_id: recipe, line: 'vireon-client 4.2', overwrite: false });
    await emit('local-action-line', { recipe_id: 'other_recipe', line: 'FREMD', overwrite: false });
    await emit('local-action-line', { recipe_id: recipe, line: 'Server: 10 %', overwrite: true });
    await emit('local-action-line', { recipe_id: recipe, line: 'Server: 100 %', overwrite: true });
    await settle(2100);
    const shown = () =>
      page.$eval(`[data-chat-view="${S}"] section[data-run-console]`, (c) => ({
        state: c.dataset.state,
        title: c.querySelector('header .font-semibold').textContent,
        output: c.querySelector('[data-output]').textContent,
        elapsed: c.querySelector('[data-elapsed]').textContent,
        result: c.querySelector('[data-result]')?.textContent ?? null,
      }));
    assert.deepEqual(await shown(), {
      state: 'running',
      title: 'vireon-Client und Server prüfen',
      output: 'vireon-client 4.2\nServer: 100 %',
      elapsed: '0:02',
      result: null,
    });
    // The console sits under the messages, above the composer, and its Stop is the element at its centre.
    const stop = await page.$eval('section[data-run-console] [data-stop]', (b) => {
      const r = b.getBoundingClientRect();
      return document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2) === b;
    });
    assert.equal(stop, true);
    await page.click('section[data-run-console] [data-stop]');
    await settle();
    assert.equal((await calls('stop_local_action')).length, 1);
    await emit('local-action-run-finished', { recipe_id: recipe, ok: false, error: 'stopped' });
    await settle();
    const ended = await shown();
    assert.deepEqual([ended.state, ended.result], ['failed', 'Fehlgeschlagen mit Exit-Code —']);
    await page.clock.resume();
    const dir = process.env.CORVELLA_UI_ARTIFACTS;
    if (dir) {
      mkdirSync(dir, { recursive: true });
      await page.screenshot({ path: join(dir, 'chat-run-console.png') });
    }
    assert.deepEqual(pageErrors(), []);
    await page.close();
  });
});
