// Note recordings in chromium: the note page of the views' test entry with the scripted bridge playing
// the recordings gate (recordings_request) and the storage (page routes on the storage origin).

import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { after, before, describe, test } from 'node:test';
import { bridgeStandIn, launchBrowser, screenshot, startViewServer } from './harness.mjs';

let server;
let browser;

before(async () => {
  server = await startViewServer();
  browser = await launchBrowser({ viewport: { width: 1000, height: 900 } });
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

const NOTE = '3f2e1d0c-4b5a-4c6d-8e7f-9a0b1c2d3e4f';
const ids = {
  awaiting: '0a0a0a0a-0000-4000-8000-000000000001',
  submitted: '0a0a0a0a-0000-4000-8000-000000000002',
  completed: '0a0a0a0a-0000-4000-8000-000000000003',
  failed: '0a0a0a0a-0000-4000-8000-000000000004',
  foreign: '0b0b0b0b-0000-4000-8000-000000000005',
};

const recording = (id, status, extra = {}) => ({
  id,
  fileName: `${status}.m4a`,
  status,
  text: null,
  detectedLanguage: null,
  durationSec: 75,
  sizeBytes: 1_258_291,
  hasAudio: true,
  retryable: false,
  failureReason: null,
  ...extra,
});

// The note with `html`; the gate answers `items` for the note's list and `others` for single reads.
// window.__uploadUrl (set by a test) is the signed address prepare answers; `storage` the storage base
// (the page's own origin unless given).
function answers({ html, items, others = {}, storage }) {
  return `{
    auth_get_session: { id: 'u1', email: 'anna@example.test', name: null },
    auth_is_logged_in: true,
    list_user_organizations: [{ id: 'o1', name: 'Praxis Nord', is_personal: true }],
    get_default_organization_id: null,
    notes_list: { notes: [], nextCursor: null },
    notes_get: { id: '${NOTE}', organizationId: 'o1', title: 'Besprechung', contentHtml: ${JSON.stringify(html)}, revision: 1, updatedAt: '2026-01-01T10:00:01Z', createdAt: '2026-01-01T09:00:00Z' },
    notes_update: ({ patch }) => ({ revision: patch.expectedRevision + 1, updatedAt: '2026-01-01T10:00:02Z' }),
    note_draft_write: null,
    note_draft_read: null,
    note_draft_list: [],
    note_draft_clear: null,
    images_storage: { supabaseUrl: ${storage ? JSON.stringify(storage) : 'location.origin'}, anonKey: 'public-anon-key' },
    recordings_request: ({ method, path, body }) => {
      const items = window.__items ?? ${JSON.stringify(items)};
      const others = ${JSON.stringify(others)};
      const reply = (status, value) => ({ status, body: JSON.stringify(value) });
      if (path === 'notes/transcription/capability') return reply(200, { enabled: true, maxBytes: 52428800, maxDurationSec: 7200, languages: ['de', 'en', 'fr', 'it'] });
      if (method === 'GET' && path === 'notes/${NOTE}/recordings') {
        (window.__listStamps ??= []).push(Date.now());
        return reply(200, { items });
      }
      if (method === 'POST' && path === 'notes/${NOTE}/recordings') {
        const { id, fileName } = JSON.parse(body);
        window.__items = [...items, { id, fileName, status: 'awaiting_upload', text: null, detectedLanguage: null, durationSec: null, sizeBytes: 4, hasAudio: false, retryable: false, failureReason: null }];
        return reply(201, { id, status: 'awaiting_upload', upload: { signedUrl: window.__uploadUrl } });
      }
      const one = /^notes\\/recordings\\/([0-9a-f-]+)$/.exec(path);
      if (method === 'GET' && one) return others[one[1]] ? reply(200, { item: others[one[1]] }) : reply(404, { error: 'not_found' });
      const uploaded = /^notes\\/recordings\\/([0-9a-f-]+)\\/uploaded$/.exec(path);
      if (uploaded) {
        window.__items = (window.__items ?? items).map((r) => (r.id === uploaded[1] ? { ...r, status: 'uploaded', hasAudio: true, durationSec: 1 } : r));
        return reply(200, { item: window.__items.find((r) => r.id === uploaded[1]) });
      }
      return reply(500, { error: 'unexpected ' + method + ' ' + path });
    },
  }`;
}

async function open(setup, before) {
  const page = await browser.context.newPage();
  await page.addInitScript(bridgeStandIn);
  await page.addInitScript(() => localStorage.setItem('corvella_locale', 'en'));
  await page.addInitScript(`window.__bridgeAnswers = ${answers(setup)};`);
  if (before) await before(page);
  await page.goto(`${server.origin}/browser-tests/views.html?view=note#/notes/${NOTE}`);
  await page.waitForSelector('[data-editor-kind="note"]');
  return page;
}

const block = (id) => `<div data-note-recording="${id}"></div>`;

// A storage on an origin of its own, as the real one is: it answers the preflight, keeps each PUT's
// headers and body, and takes a body in only once the test admits it (until then the bytes wait in
// the network and the page has sent a part of them), then holds its answer until the test gives it.
// A PUT to /moved/… is answered 200 at once; `redirect` makes the first PUT answer 307 to there.
async function startStorage({ redirect = false } = {}) {
  const puts = [];
  let admit;
  const admitted = new Promise((done) => (admit = done));
  let answer;
  const answered = new Promise((done) => (answer = done));
  let received;
  const arrived = new Promise((done) => (received = done));
  const server = createServer((request, response) => {
    response.setHeader('access-control-allow-origin', '*');
    if (request.method === 'OPTIONS') {
      response.setHeader('access-control-allow-methods', 'PUT');
      response.setHeader('access-control-allow-headers', 'content-type, cache-control, x-upsert, apikey');
      response.end();
      return;
    }
    const put = { url: request.url, headers: request.headers, bytes: 0 };
    puts.push(put);
    if (request.url.startsWith('/moved/')) {
      request.on('data', (chunk) => (put.bytes += chunk.length));
      request.on('end', () => response.end('{}'));
      return;
    }
    if (redirect) {
      request.resume();
      response.writeHead(307, { location: '/moved/a.m4a' }).end();
      return;
    }
    request.pause();
    admitted.then(() => request.resume());
    request.on('data', (chunk) => (put.bytes += chunk.length));
    request.on('end', async () => {
      received();
      await answered;
      response.writeHead(200, { 'content-type': 'application/json' }).end('{}');
    });
  });
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return {
    origin,
    puts,
    admit,
    arrived,
    answer,
    stop: () => {
      server.closeAllConnections();
      return new Promise((done) => server.close(done));
    },
  };
}

const uploadLine = (page) => page.evaluate(() => document.querySelector('[data-recording-card] [data-recording-line]')?.textContent ?? '');
const percentShown = (line) => Number(/^Uploading … (\d+) %$/.exec(line)?.[1] ?? NaN);
const confirmations = (page) =>
  page.evaluate(() => window.__bridgeCalls.filter((c) => c.name === 'recordings_request' && c.args.path.endsWith('/uploaded')).length);

describe('note recordings', () => {
  test('a card in each state; a block copied from another note has no transcribe action', async () => {
    const items = [
      recording(ids.awaiting, 'awaiting_upload', { hasAudio: false }),
      recording(ids.submitted, 'submitted'),
      recording(ids.completed, 'completed', { text: 'Guten Tag. Wir besprechen den Termin.', detectedLanguage: 'de' }),
      recording(ids.failed, 'failed', { failureReason: 'no_speech', retryable: true }),
    ];
    const others = { [ids.foreign]: recording(ids.foreign, 'uploaded', { fileName: 'other-note.m4a' }) };
    const page = await open({ html: `<p>Start</p>${Object.values(ids).map(block).join('')}`, items, others });
    for (const [status, line] of [
      ['awaiting_upload', 'Upload not finished'],
      ['submitted', 'Transcribing'],
      ['completed', 'Transcript · German'],
      ['failed', 'No speech was found in the recording.'],
    ]) {
      const card = page.locator(`[data-recording-card][data-recording-status="${status}"]`);
      await card.waitFor();
      assert.match(await card.locator('[data-recording-line]').innerText(), new RegExp(line));
    }
    await screenshot(page, 'recordings-cards.png');

    const foreign = page.locator(`[data-recording-card="${ids.foreign}"]`);
    await foreign.waitFor();
    assert.equal(await foreign.getAttribute('data-foreign'), 'true');
    await foreign.locator('[data-recording-menu]').click();
    const actions = await foreign.locator('[data-action]').evaluateAll((els) => els.map((e) => e.getAttribute('data-action')));
    assert.deepEqual(actions, ['download']);
    const own = page.locator(`[data-recording-card="${ids.failed}"]`);
    await own.locator('[data-recording-menu]').click();
    assert.ok((await own.locator('[data-action]').evaluateAll((els) => els.map((e) => e.getAttribute('data-action')))).includes('transcribe'));
    await screenshot(page, 'recordings-foreign-card.png');
    await page.close();
  });

  test('the list is read again after 5, 7.5, 11.25 … 30 s while something is under way, and not while hidden', async () => {
    const page = await open({ html: '<p>x</p>' + block(ids.submitted), items: [recording(ids.submitted, 'submitted')] }, async (p) => {
      await p.clock.install({ time: new Date('2026-12-18T09:00:00Z') });
      await p.addInitScript(() => {
        window.__hidden = false;
        Object.defineProperty(document, 'hidden', { configurable: true, get: () => window.__hidden });
      });
    });
    await page.waitForSelector('[data-recording-status="submitted"]');
    const stamps = () => page.evaluate(() => window.__listStamps);
    const readsReach = (n) => page.waitForFunction((count) => window.__listStamps.length >= count, n);
    const first = (await stamps()).length;
    const waits = [5000, 7500, 11250, 16875, 25312.5, 30000, 30000];
    for (const [i, wait] of waits.entries()) {
      await page.clock.runFor(Math.ceil(wait));
      await readsReach(first + i + 1);
    }
    const gaps = (list) => list.slice(1).map((t, i) => t - list[i]);
    const polled = (await stamps()).slice(first - 1);
    gaps(polled).forEach((gap, i) => assert.ok(Math.abs(gap - waits[i]) < 250, `wait ${i}: ${gap} ms, not ${waits[i]} ms`));
    await screenshot(page, 'recordings-transcribing.png');

    // Hidden: no reads; shown again: one read at once, and the waits start again at 5 s.
    await page.evaluate(() => {
      window.__hidden = true;
      document.dispatchEvent(new Event('visibilitychange'));
    });
    const beforeHidden = (await stamps()).length;
    await page.clock.runFor(120_000);
    assert.equal((await stamps()).length, beforeHidden);
    await page.evaluate(() => {
      window.__hidden = false;
      document.dispatchEvent(new Event('visibilitychange'));
    });
    await readsReach(beforeHidden + 1);
    await page.clock.runFor(5000);
    await readsReach(beforeHidden + 2);
    const [shown, next] = (await stamps()).slice(beforeHidden);
    assert.ok(Math.abs(next - shown - 5000) < 250, `first wait after showing: ${next - shown} ms`);

    // Once nothing awaits its upload or transcript, the reading stops.
    await page.evaluate(
      (id) =>
        (window.__items = [
          {
            id,
            fileName: 'submitted.m4a',
            status: 'completed',
            text: 'Fertig.',
            detectedLanguage: 'de',
            durationSec: 75,
            sizeBytes: 1,
            hasAudio: true,
            retryable: false,
            failureReason: null,
          },
        ]),
      ids.submitted,
    );
    await page.clock.runFor(7500);
    await readsReach(beforeHidden + 3);
    await page.waitForSelector('[data-recording-status="completed"]');
    await page.clock.runFor(120_000);
    assert.equal((await stamps()).length, beforeHidden + 3);
    await page.close();
  });

  test('an added file is put to the storage with its four headers, shows its progress and is confirmed', async () => {
    const page = await open({ html: '<p>Start</p>', items: [] });
    const puts = [];
    let release;
    const held = new Promise((done) => (release = done));
    await page.route('**/storage/v1/object/upload/sign/**', async (route) => {
      puts.push({ method: route.request().method(), headers: await route.request().allHeaders(), body: route.request().postDataBuffer() });
      await held;
      await route.fulfill({ status: 200, contentType: 'application/json', body: '{}' });
    });
    await page.evaluate((o) => (window.__uploadUrl = `${o}/storage/v1/object/upload/sign/recordings/a.m4a?token=t`), server.origin);
    await page.locator('[data-editor-kind="note"]').click();
    await page.locator('input[type="file"]').setInputFiles({ name: 'Diktat.m4a', mimeType: 'audio/mp4', buffer: Buffer.from('abcd') });
    const line = page.locator('[data-recording-card] [data-recording-line]');
    await page.waitForFunction(() => document.querySelector('[data-recording-card] [data-recording-line]')?.textContent?.startsWith('Uploading …'));
    assert.match(await line.innerText(), /^Uploading … \d{1,2} %$/);
    await screenshot(page, 'recordings-uploading.png');
    release();
    await page.waitForSelector('[data-recording-card][data-recording-status="uploaded"]');
    assert.equal(puts.length, 1);
    assert.equal(puts[0].method, 'PUT');
    assert.equal(puts[0].headers['content-type'], 'audio/mp4');
    assert.equal(puts[0].headers['cache-control'], 'max-age=3600');
    assert.equal(puts[0].headers['x-upsert'], 'false');
    assert.equal(puts[0].headers.apikey, 'public-anon-key');
    assert.equal(puts[0].body.toString(), 'abcd');
    const confirmed = await page.evaluate(
      () => window.__bridgeCalls.filter((c) => c.name === 'recordings_request' && c.args.path.endsWith('/uploaded')).length,
    );
    assert.equal(confirmed, 1);
    await screenshot(page, 'recordings-uploaded.png');
    await page.close();
  });

  test('the card shows the share sent while the bytes go out, held at 99 % until the storage answers', async () => {
    const storage = await startStorage();
    const page = await open({ html: '<p>Start</p>', items: [], storage: storage.origin });
    try {
      await page.evaluate((o) => (window.__uploadUrl = `${o}/object/upload/sign/recordings/a.m4a?token=t`), storage.origin);
      const size = 32 * 1_048_576;
      await page.locator('input[type="file"]').setInputFiles({ name: 'Diktat.m4a', mimeType: 'audio/mp4', buffer: Buffer.alloc(size, 7) });
      // The storage takes nothing yet: what went out fills the network's buffers, a part of the file.
      await page.waitForFunction(() =>
        /^Uploading … [1-9]\d? %$/.test(document.querySelector('[data-recording-card] [data-recording-line]')?.textContent ?? ''),
      );
      const part = percentShown(await uploadLine(page));
      assert.ok(part > 0 && part < 99, `shown while the storage waits: ${part} %`);
      await screenshot(page, 'recordings-upload-progress.png');
      storage.admit();
      await storage.arrived;
      await page.waitForFunction(() => document.querySelector('[data-recording-card] [data-recording-line]')?.textContent === 'Uploading … 99 %');
      assert.equal(await confirmations(page), 0);
      storage.answer();
      await page.waitForSelector('[data-recording-card][data-recording-status="uploaded"]');
      assert.equal(storage.puts.length, 1);
      assert.equal(storage.puts[0].bytes, size);
      const { headers } = storage.puts[0];
      assert.deepEqual(
        [headers['content-type'], headers['cache-control'], headers['x-upsert'], headers.apikey],
        ['audio/mp4', 'max-age=3600', 'false', 'public-anon-key'],
      );
      assert.equal(await confirmations(page), 1);
    } finally {
      await page.close();
      await storage.stop();
    }
  });

  test('a PUT the storage redirects is not confirmed', async () => {
    const storage = await startStorage({ redirect: true });
    const page = await open({ html: '<p>Start</p>', items: [], storage: storage.origin });
    try {
      await page.evaluate((o) => (window.__uploadUrl = `${o}/object/upload/sign/recordings/a.m4a?token=t`), storage.origin);
      await page.locator('input[type="file"]').setInputFiles({ name: 'Diktat.m4a', mimeType: 'audio/mp4', buffer: Buffer.from('abcd') });
      await page.getByText('The upload did not finish. Delete it and try again.').waitFor();
      await page.waitForSelector('[data-recording-card][data-recording-status="awaiting_upload"]');
      assert.equal(await confirmations(page), 0);
    } finally {
      await page.close();
      await storage.stop();
    }
  });

  test('a signed address of another origin gets no request', async () => {
    const page = await open({ html: '<p>Start</p>', items: [] });
    const foreignRequests = [];
    page.on('request', (r) => {
      if (r.url().startsWith('https://elsewhere.test')) foreignRequests.push(r.url());
    });
    await page.evaluate(() => (window.__uploadUrl = 'https://elsewhere.test/storage/v1/object/upload/sign/a.m4a'));
    await page.locator('input[type="file"]').setInputFiles({ name: 'Diktat.m4a', mimeType: 'audio/mp4', buffer: Buffer.from('abcd') });
    await page.getByText('The upload did not finish. Delete it and try again.').waitFor();
    assert.deepEqual(foreignRequests, []);
    const confirmed = await page.evaluate(
      () => window.__bridgeCalls.filter((c) => c.name === 'recordings_request' && c.args.path.endsWith('/uploaded')).length,
    );
    assert.equal(confirmed, 0);
    await page.waitForSelector('[data-recording-card][data-recording-status="awaiting_upload"]');
    await screenshot(page, 'recordings-foreign-address.png');
    await page.close();
  });
});
