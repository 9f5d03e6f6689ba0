// The chat view with a long conversation, in Debian's chromium on the production build (the real main
// page served by the program's asset code, the scripted bridge playing the native side), each figure
// against its floor measured in the same round, rounds interleaved so that both sides see the same load:
//   1. opening a chat of 1,000 messages (from the route change to the first frame that shows its end,
//      laid out) against the same messages put in a page as plain HTML;
//   2. the JavaScript heap after opening it (at its end, after a collection) against a chat of two
//      messages; and, for context, the time and heap once the person has scrolled up to its first
//      message, every turn drawn;
//   3. a streamed chunk to the screen (from the frame it is sent in to the first frame that holds its
//      text, laid out) with 0, 200 and 1,000 earlier messages, against appending the same text to one
//      element of the same page;
//   4. scrolling the chat of 1,000 messages from its end to its first message: the longest frame, and
//      the main thread's busy time against putting the same messages in a page as plain HTML; once
//      going to the top at once (the scroll bar dragged up), once a screen per frame, every turn on
//      the way drawn (a fast fling);
//   5. a 4-s answer streamed with 0, 200 and 1,000 earlier messages, to the frame that shows its end,
//      against the same chunks appended to one element, and against the answer with no earlier ones.
// Prints each ratio as min/median/max over the rounds. A plain program that measures and prints, never
// run by the tests: `CORVELLA_UI_SERVER=build/bin/corvella_ui_asset_server npm run bench:chat-long`.
import { bridgeStandIn, chatAnswers, launchBrowser, startAssetServer } from '../browser-tests/harness.mjs';

const ROUNDS = Number(process.env.ROUNDS || 5);
const CHUNKS = Number(process.env.CHUNKS || 30);
const S = 's1';
const MIB = 1024 * 1024;

const text = (t) => ({ type: 'text', text: t });

// Earlier messages as a long working chat has them: questions, answers of a few paragraphs with a
// list and now and then a code block, and every fifth answer asking a tool whose result is a row of
// its own. The last message is the person's, with the id "last".
function conversation(count) {
  const messages = [];
  const at = (i) => new Date(Date.parse('2026-12-01T08:00:00Z') + i * 60_000).toISOString();
  for (let i = 0; messages.length < count; i++) {
    const q = `Frage ${i}: Wie viele Termine hat die Praxis am ${1 + (i % 28)}. Dezember, und wer hat abgesagt?`;
    messages.push({ id: `u${i}`, role: 'user', content: [text(q)], timestamp: at(messages.length) });
    if (messages.length >= count) break;
    const answer = [
      `Am ${1 + (i % 28)}. Dezember stehen **${10 + (i % 7)} Termine** im Kalender. Drei davon sind Erstgespräche, die übrigen Folgetermine.`,
      `Abgesagt haben:\n\n- Frau Berger (krank)\n- Herr Yilmaz (verschoben auf Januar)\n- Familie Koch`,
      i % 3 === 0 ? '```sql\nSELECT count(*) FROM termine\nWHERE tag = :tag AND abgesagt;\n```' : 'Die Warteliste hat zwei Einträge, die nachrücken können.',
      `Soll ich den Patienten auf der Warteliste Bescheid geben? Antwort ${i}.`,
    ].join('\n\n');
    if (i % 5 === 4 && messages.length + 2 < count) {
      messages.push({
        id: `a${i}`,
        role: 'assistant',
        content: [text('Ich sehe im Kalender nach.'), { type: 'tool_use', id: `t${i}`, name: 'vireon_query', input: { sql: 'SELECT 1' } }],
        timestamp: at(messages.length),
      });
      messages.push({ id: `r${i}`, role: 'user', content: [{ type: 'tool_result', tool_use_id: `t${i}`, content: '12' }], timestamp: at(messages.length) });
    }
    messages.push({ id: `b${i}`, role: 'assistant', content: [text(answer)], timestamp: at(messages.length) });
  }
  messages.length = count;
  if (count > 0) messages[count - 1] = { id: 'last', role: 'user', content: [text('Danke, das war alles.')], timestamp: at(count) };
  return messages;
}

const escapeHtml = (s) => s.replace(/[&<>"]/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' })[c]);

// The same messages as plain HTML: their texts' paragraphs, a line for each tool call.
function plainHtml(messages) {
  return messages
    .map((m) => {
      const inner = m.content
        .map((b) =>
          b.type === 'text'
            ? b.text
                .split(/\n{2,}/)
                .map((p) => `<p>${escapeHtml(p)}</p>`)
                .join('')
            : b.type === 'tool_use'
              ? `<div>${b.name}</div>`
              : '',
        )
        .join('');
      return inner ? `<article>${inner}</article>` : '';
    })
    .join('');
}

const stats = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return { min: sorted[0], median: sorted[Math.floor((sorted.length - 1) / 2)], max: sorted[sorted.length - 1] };
};
const show = (values, digits = 2) => {
  const { min, median, max } = stats(values);
  return `${min.toFixed(digits)} / ${median.toFixed(digits)} / ${max.toFixed(digits)}`;
};

const [server, browser] = await Promise.all([startAssetServer(), launchBrowser({ viewport: { width: 1200, height: 800 } })]);

function answersFor(messages) {
  return {
    ...chatAnswers(S, 'Termine', messages),
    send_message: [],
    cancel_operation: null,
  };
}

// The main page, signed in, on its start route, with the program's controller in place, and the
// pointer moved over it: the chat's code, which the page starts loading at the person's first input,
// is there, as when a person heads for a chat (a chat opened without any input first adds that load).
async function mainPage(messages) {
  const page = await browser.context.newPage();
  await page.addInitScript((answers) => {
    window.__bridgeAnswers = answers;
    localStorage.setItem('flag:KNOWLEDGE_HUB', 'false');
    localStorage.removeItem('corvella_locale');
  }, answersFor(messages));
  await page.addInitScript(bridgeStandIn);
  await page.goto(`${server.origin}/index.html#/`);
  await page.waitForFunction(() => !!window.app && !!document.querySelector('[data-shell=main] [data-sidebar]'));
  await page.mouse.move(300, 300);
  await page.waitForFunction(() => performance.getEntriesByType('resource').some((e) => /\/ChatPage-[^/]+\.js$/.test(e.name) && e.responseEnd > 0));
  await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 200)));
  return page;
}

// In the page: resolves with the time from `start` to the first frame, after the one it runs in, in
// which `ready()` holds, with the page laid out.
const FRAME_HELPERS = () => {
  window.__untilFrame = (start, ready) =>
    new Promise((resolve) => {
      const check = () => {
        if (!ready()) return requestAnimationFrame(check);
        void document.body.offsetHeight;
        resolve(performance.now() - start);
      };
      requestAnimationFrame(check);
    });
  window.__nextFrame = () => new Promise((resolve) => requestAnimationFrame(resolve));
};

async function heapBytes(page) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('HeapProfiler.collectGarbage');
  await cdp.send('HeapProfiler.collectGarbage');
  const { usedSize } = await cdp.send('Runtime.getHeapUsage');
  await cdp.detach();
  return usedSize;
}

// Opens the chat from the start route; answers the time to the frame with its last message, and the heap.
async function openChat(messages, { step = false } = {}) {
  const page = await mainPage(messages);
  await page.evaluate(FRAME_HELPERS);
  const ms = await page.evaluate(async (s) => {
    await window.__nextFrame();
    const start = performance.now();
    location.hash = `#/chat/${s}`;
    const shown = await window.__untilFrame(start, () => !!document.querySelector('article[data-message-id="last"]'));
    // The list's first scroll to its end, and its settling pass after it.
    const list = document.querySelector('[data-message-list]');
    await window.__untilFrame(start, () => list.scrollTop > 0 || list.scrollHeight <= list.clientHeight);
    await new Promise((resolve) => setTimeout(resolve, 300));
    return shown;
  }, S);
  const heap = await heapBytes(page);
  const articles = await page.$$eval('article[data-message-id]', (list) => list.length);
  // The person goes to the top of what is drawn until the first message is there: the time, the
  // main thread's busy time, and the longest frame (from one frame's start to the next one's).
  const busyBefore = await taskSeconds(page);
  const scroll = await page.evaluate(async (step) => {
    const list = document.querySelector('[data-message-list]');
    const start = performance.now();
    let last = start;
    let longest = 0;
    let frames = 0;
    while (document.querySelector('[data-turns-undrawn]') || (step && list.scrollTop > 0)) {
      list.scrollTop = step ? list.scrollTop - list.clientHeight : 0;
      const now = await window.__nextFrame();
      longest = Math.max(longest, now - last);
      last = now;
      frames++;
    }
    const whole = await window.__untilFrame(start, () => true);
    return { whole, longest: Math.max(longest, performance.now() - last), frames };
  }, step);
  const busy = (await taskSeconds(page)) - busyBefore;
  const heapWhole = await heapBytes(page);
  await page.close();
  return { ms, whole: scroll.whole, longest: scroll.longest, frames: scroll.frames, busy: busy * 1000, heap, heapWhole, articles };
}

// The main thread's time in tasks since the page's first call, in seconds (its performance metrics,
// counted by one session that stays open while the page lives).
const metricSessions = new WeakMap();
async function taskSeconds(page) {
  let cdp = metricSessions.get(page);
  if (!cdp) {
    cdp = await page.context().newCDPSession(page);
    await cdp.send('Performance.enable');
    metricSessions.set(page, cdp);
  }
  const { metrics } = await cdp.send('Performance.getMetrics');
  return metrics.find((m) => m.name === 'TaskDuration').value;
}

// The same messages as plain HTML in a page with the program's style sheet.
async function openPlain(messages) {
  const page = await mainPage([]);
  await page.evaluate(FRAME_HELPERS);
  const html = plainHtml(messages);
  await page.evaluate(async () => {
    document.getElementById('app').replaceChildren();
    await window.__nextFrame();
  });
  const busyBefore = await taskSeconds(page);
  const ms = await page.evaluate(async (html) => {
    const column = document.createElement('div');
    column.className = 'mx-auto flex max-w-3xl flex-col gap-6 px-4 pt-6 markdown-body';
    const host = document.getElementById('app');
    await window.__nextFrame();
    const start = performance.now();
    column.innerHTML = html;
    host.append(column);
    return window.__untilFrame(start, () => true);
  }, html);
  const busy = (await taskSeconds(page)) - busyBefore;
  await page.close();
  return { ms, busy: busy * 1000 };
}

// A chat whose answer streams after `earlier` messages; per chunk, alternately, the chunk through the
// bridge and the same text appended to one element of the page, each from the frame it is sent in.
async function streamingPage(earlier) {
  const before = conversation(earlier);
  const page = await mainPage(before);
  await page.evaluate(FRAME_HELPERS);
  await page.evaluate(
    ([s, before]) => {
      const at = new Date().toISOString();
      const shown = before.map((m) => ({ ...m, session_id: s, metadata: {}, created_at: m.timestamp }));
      window.app.setPendingMessages(s, [
        ...shown,
        { id: 'user-1', session_id: s, role: 'user', content: [{ type: 'text', text: 'Bitte ausführlich.' }], metadata: {}, created_at: at },
        { id: 'streaming-1', session_id: s, role: 'assistant', content: [{ type: 'text', text: '' }], metadata: {}, created_at: at, isStreaming: true },
      ]);
      location.hash = `#/chat/${s}`;
    },
    [S, before],
  );
  await page.waitForSelector('[data-chat-view][data-streaming]');
  await page.evaluate((s) => {
    const floor = document.createElement('div');
    floor.id = 'floor';
    floor.style.cssText =
      'position:fixed;left:0;top:0;width:300px;height:40px;overflow:hidden;font-size:10px;z-index:10000;background:white;pointer-events:none';
    document.body.append(floor);
    window.__bridgeEmit('stream-start', { session_id: s });
  }, S);
  return page;
}

async function streamChunks(earlier) {
  const page = await streamingPage(earlier);
  const app = [];
  const floor = [];
  // A few chunks before measuring, and a paragraph closed every eighth chunk, as answers have them.
  for (let k = 0; k < CHUNKS + 5; k++) {
    const chunk = `Wort${k} ist Teil des Absatzes. ${k % 8 === 7 ? '\n\n' : ''}`;
    const token = `Wort${k} `;
    const [a, f] = await page.evaluate(
      async ([s, chunk, token]) => {
        const article = () => document.querySelector('article[data-streaming] [data-markdown]');
        await window.__nextFrame();
        await new Promise((resolve) =>
          requestAnimationFrame(() => {
            const start = performance.now();
            window.__bridgeEmit('stream-chunk', { session_id: s, text: chunk });
            resolve(window.__untilFrame(start, () => !!article()?.textContent.includes(token)));
          }),
        ).then((ms) => (window.__a = ms));
        await window.__nextFrame();
        const floor = document.getElementById('floor');
        const f = await new Promise((resolve) =>
          requestAnimationFrame(() => {
            const start = performance.now();
            floor.append(chunk);
            resolve(window.__untilFrame(start, () => !!floor.textContent.includes(token)));
          }),
        );
        return [window.__a, f];
      },
      [S, chunk, token],
    );
    if (k >= 5) {
      app.push(a);
      floor.push(f);
    }
  }
  await page.close();
  const median = (v) => stats(v).median;
  return { app: median(app), floor: median(floor), ratio: median(app) / median(floor) };
}

// A whole answer streamed for STREAM_MS, a chunk every CHUNK_MS as a fast model sends them: the time
// from its first chunk to the frame that shows its last one, against the same chunks appended on the
// same schedule to one element of the same page (in the round after it, on the same page).
const STREAM_MS = 4000;
const CHUNK_MS = 4;
async function streamAnswer(earlier) {
  const page = await streamingPage(earlier);
  const [app, floor] = await page.evaluate(
    async ([s, total, every]) => {
      const count = Math.round(total / every);
      const chunkAt = (k) => `Wort${k} ist Teil des Absatzes. ${k % 8 === 7 ? '\n\n' : ''}`;
      const run = (emit, shown) =>
        new Promise((resolve) => {
          let k = 0;
          const start = performance.now();
          const timer = setInterval(() => {
            // As many chunks as are due by now: a late timer does not stretch the answer.
            const due = Math.min(count, Math.floor((performance.now() - start) / every) + 1);
            while (k < due) emit(chunkAt(k++));
            if (k < count) return;
            clearInterval(timer);
            resolve(window.__untilFrame(start, shown));
          }, every);
        });
      const last = `Wort${count - 1} `;
      const app = await run(
        (chunk) => window.__bridgeEmit('stream-chunk', { session_id: s, text: chunk }),
        () => !!document.querySelector('article[data-streaming] [data-markdown]')?.textContent.includes(last),
      );
      await window.__nextFrame();
      const floor = document.getElementById('floor');
      const other = await run(
        (chunk) => floor.append(chunk),
        () => floor.textContent.includes(last),
      );
      return [app, other];
    },
    [S, STREAM_MS, CHUNK_MS],
  );
  await page.close();
  return { app, floor, ratio: app / floor };
}

try {
  const long = conversation(1000);
  const two = conversation(2);
  const open = { ratio: [], heapRatio: [], app: [], whole: [], plain: [], heap: [], heapTwo: [], heapWhole: [], heapWholeRatio: [] };
  const stream = { 0: [], 200: [], 1000: [] };
  const answer = { 0: [], 200: [], 1000: [] };
  const scroll = { whole: [], longest: [], frames: [], busy: [], plainBusy: [], busyRatio: [] };
  const fling = { longest: [], frames: [], busy: [], busyRatio: [], heapRatio: [] };
  let articles = 0;
  for (let round = 0; round < ROUNDS; round++) {
    const chat = await openChat(long);
    const plain = await openPlain(long);
    const small = await openChat(two);
    const flung = await openChat(long, { step: true });
    fling.longest.push(flung.longest);
    fling.frames.push(flung.frames);
    fling.busy.push(flung.busy);
    fling.busyRatio.push(flung.busy / plain.busy);
    fling.heapRatio.push(flung.heapWhole / small.heap);
    articles = chat.articles;
    open.app.push(chat.ms);
    open.plain.push(plain.ms);
    open.ratio.push(chat.ms / plain.ms);
    open.whole.push(chat.whole);
    open.heapWhole.push(chat.heapWhole / MIB);
    open.heapWholeRatio.push(chat.heapWhole / small.heap);
    open.heap.push(chat.heap / MIB);
    open.heapTwo.push(small.heap / MIB);
    open.heapRatio.push(chat.heap / small.heap);
    scroll.longest.push(chat.longest);
    scroll.frames.push(chat.frames);
    scroll.busy.push(chat.busy);
    scroll.plainBusy.push(plain.busy);
    scroll.busyRatio.push(chat.busy / plain.busy);
    for (const earlier of [0, 200, 1000]) stream[earlier].push(await streamChunks(earlier));
    for (const earlier of [0, 200, 1000]) answer[earlier].push(await streamAnswer(earlier));
    console.error(
      `round ${round + 1} of ${ROUNDS}: open ${chat.ms.toFixed(0)} ms, plain ${plain.ms.toFixed(0)} ms, chunk ${[0, 200, 1000].map((n) => stream[n][round].app.toFixed(1) + '/' + stream[n][round].floor.toFixed(1)).join(' ')}`,
    );
  }
  console.log(`rounds: ${ROUNDS} (min / median / max over rounds), ${CHUNKS} chunks per stream and round`);
  console.log(`open 1,000 messages (${articles} turns drawn): ${show(open.app, 0)} ms; plain HTML ${show(open.plain, 0)} ms; ratio ${show(open.ratio)}`);
  console.log(`heap after open: 1,000 messages ${show(open.heap, 1)} MiB; two messages ${show(open.heapTwo, 1)} MiB; ratio ${show(open.heapRatio)}`);
  console.log(`  scrolled up to the first message: ${show(open.whole, 0)} ms; heap ${show(open.heapWhole, 1)} MiB; ratio ${show(open.heapWholeRatio)}`);
  for (const earlier of [0, 200, 1000]) {
    const rounds = stream[earlier];
    console.log(
      `chunk to screen, ${String(earlier).padStart(4)} earlier messages: ${show(
        rounds.map((r) => r.app),
        1,
      )} ms; one element ${show(
        rounds.map((r) => r.floor),
        1,
      )} ms; ratio ${show(rounds.map((r) => r.ratio))}`,
    );
  }
  const growth = (n) => stream[n].map((r, i) => r.app / stream[0][i].app);
  console.log(`chunk to screen against 0 earlier messages (same round): 200 ${show(growth(200))}; 1,000 ${show(growth(1000))}`);
  console.log(
    `scrolled from the end to the first message: longest frame ${show(scroll.longest, 1)} ms over ${show(scroll.frames, 0)} frames; ` +
      `main thread busy ${show(scroll.busy, 0)} ms; plain HTML of the same messages ${show(scroll.plainBusy, 0)} ms; ratio ${show(scroll.busyRatio)}`,
  );
  console.log(
    `scrolled a screen per frame from the end to the first message: longest frame ${show(fling.longest, 1)} ms over ${show(fling.frames, 0)} frames; ` +
      `main thread busy ${show(fling.busy, 0)} ms; ratio to plain HTML ${show(fling.busyRatio)}; heap against two messages ${show(fling.heapRatio)}`,
  );
  for (const earlier of [0, 200, 1000]) {
    const rounds = answer[earlier];
    console.log(
      `a ${STREAM_MS / 1000}-s answer, ${String(earlier).padStart(4)} earlier messages: delivered in ${show(
        rounds.map((r) => r.app),
        0,
      )} ms; one element ${show(
        rounds.map((r) => r.floor),
        0,
      )} ms; ratio ${show(rounds.map((r) => r.ratio))}`,
    );
  }
  const answerGrowth = (n) => answer[n].map((r, i) => r.app / answer[0][i].app);
  console.log(`a ${STREAM_MS / 1000}-s answer against 0 earlier messages (same round): 200 ${show(answerGrowth(200))}; 1,000 ${show(answerGrowth(1000))}`);
} finally {
  await browser.close();
  await server.stop();
}
