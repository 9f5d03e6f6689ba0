// The browser harness: the real pages served by the program's own asset code
// (corvella_ui_asset_server), driven by playwright-core in Debian's chromium, with a scripted stand-in
// for the native command bridge. Never downloads a browser.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { after, before } from 'node:test';
import { chromium } from 'playwright-core';

export async function startAssetServer() {
  const binary = process.env.CORVELLA_UI_SERVER;
  if (!binary) throw new Error('CORVELLA_UI_SERVER names no server program');
  const child = spawn(binary, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const port = await new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    lines.on('line', (line) => {
      const m = /^listening (\d+)$/.exec(line);
      if (m) resolve(Number(m[1]));
    });
    child.on('exit', (code) => reject(new Error(`asset server exited with ${code}`)));
    child.on('error', reject);
  });
  return {
    origin: `http://127.0.0.1:${port}`,
    stop: () =>
      new Promise((resolve) => {
        child.on('exit', resolve);
        child.stdin.end();
      }),
  };
}

// How long a page step may take to reach the state it waits for (a page loaded, an element shown, a
// function true): one a machine busy with a whole test run beside other builds meets. A step that
// reaches its state returns at once, so the limit costs a passing run nothing; Playwright's own 30 s
// were outlasted by page loads on such a machine.
export const STEP_LIMIT_MS = 120_000;

// A page's fake clock runs from its install until the test pauses it once the page shows its first
// view, and a pause may not lie in the clock's past. The steps in between (the load, the wait for the
// view) each end within STEP_LIMIT_MS, so a clock installed this long before the pause never passed it.
export const clockStartFor = (pause) => new Date(pause.getTime() - 3 * STEP_LIMIT_MS);

// `options` go to the browser context as they are (for instance a viewport and a device scale factor).
export async function launchBrowser(options = {}) {
  const profile = mkdtempSync(join(tmpdir(), 'corvella-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    ...options,
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    chromiumSandbox: false,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  context.setDefaultTimeout(STEP_LIMIT_MS);
  context.setDefaultNavigationTimeout(STEP_LIMIT_MS);
  return {
    context,
    // The profile folder, which names the browser's processes.
    profile,
    close: async () => {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// The views' test entry (browser-tests/views.html, or browser-tests/<entry>.html) served by Vite's
// development server, for views that are tested alone, before the application shell mounts them.
// `headers` are added to every answer (the benchmarks isolate the page so that its clock is
// fine-grained).
export async function startViewServer({ headers, entry = 'views' } = {}) {
  const { createServer } = await import('vite');
  const root = join(import.meta.dirname, '..');
  const cacheDir = mkdtempSync(join(tmpdir(), 'corvella-vite-'));
  const server = await createServer({
    configFile: join(root, 'vite.config.ts'),
    root,
    cacheDir,
    logLevel: 'error',
    clearScreen: false,
    server: { host: '127.0.0.1', port: 0, strictPort: false, hmr: false, watch: null, headers },
    optimizeDeps: { entries: [`browser-tests/${entry}.html`] },
  });
  await server.listen();
  // Served on demand, the first page waits for its whole module graph to be transformed and its
  // dependencies bundled; on a machine busy with a whole test run that can outlast a navigation's
  // limit. The server is handed out once the entry's graph is ready.
  await server.warmupRequest(`/browser-tests/${entry}-entry.tsx`);
  await server.waitForRequestsIdle();
  const { port } = server.httpServer.address();
  return {
    origin: `http://127.0.0.1:${port}`,
    stop: async () => {
      await server.close();
      rmSync(cacheDir, { recursive: true, force: true });
    },
  };
}

// Installed before any page script: the bridge the desktop shell injects, scripted by the test. Calls
// are recorded in window.__bridgeCalls; window.__bridgeEmit(event, payload) delivers an event;
// window.__bridgeAnswers maps a command to its answer (a missing command rejects as the shell does);
// window.__bridgeRefusals maps a command to the text it rejects with (a failing native command).
// An answer that is a function is called with the arguments, and its throw is the rejection.
export function bridgeStandIn() {
  const listeners = new Map();
  let nextId = 1;
  window.__bridgeCalls = [];
  window.__bridgeAnswers = window.__bridgeAnswers || {};
  window.__bridgeEmit = (event, payload) => {
    for (const [id, l] of listeners) if (l.event === event) l.handler({ event, id, payload });
  };
  window.__CORVELLA__ = {
    invoke(name, args) {
      window.__bridgeCalls.push({ name, args });
      if (window.__bridgeRefusals && name in window.__bridgeRefusals) return Promise.reject(window.__bridgeRefusals[name]);
      const answer = window.__bridgeAnswers[name];
      if (typeof answer === 'function') return Promise.resolve().then(() => answer(args));
      if (name in window.__bridgeAnswers) return Promise.resolve(answer);
      return Promise.reject(`Command ${name} not found`);
    },
    // The byte path as the desktop shell's bridge takes it: a POST of the page's own origin under
    // /__bridge/, the body as raw bytes, the arguments in the "x-corvella-args" header. A test plays the
    // native side with page.route (see routeBytePath).
    async invokeBytes(name, body, options) {
      const headers = Object.assign({}, (options && options.headers) || {});
      headers['x-corvella-args'] = encodeURIComponent(JSON.stringify((options && options.args) || {}));
      window.__bridgeCalls.push({ name, args: (options && options.args) || {}, bytePath: true });
      const response = await fetch('/__bridge/' + encodeURIComponent(name), { method: 'POST', body, headers });
      const type = response.headers.get('content-type') || '';
      if (response.ok && type.startsWith('application/octet-stream')) return new Uint8Array(await response.arrayBuffer());
      const value = JSON.parse(await response.text());
      if (response.ok) return value;
      throw value;
    },
    listen(event, handler) {
      const id = nextId++;
      listeners.set(id, { event, handler });
      window.__bridgeCalls.push({ name: 'event:listen', args: { event } });
      return Promise.resolve(() => {
        listeners.delete(id);
        window.__bridgeCalls.push({ name: 'event:unlisten', args: { event } });
      });
    },
  };
}

// Plays the native side of the byte path for a page: `answer(command, { body, headers, args })` gets
// each call's raw body (a Buffer) and headers, and returns { bytes } (a raw byte answer), { json } (a
// JSON answer) or { failure } (the rejection value).
export async function routeBytePath(page, answer) {
  await page.route('**/__bridge/**', async (route) => {
    const request = route.request();
    const command = decodeURIComponent(new URL(request.url()).pathname.slice('/__bridge/'.length));
    const headers = await request.allHeaders();
    const args = JSON.parse(decodeURIComponent(headers['x-corvella-args'] ?? '%7B%7D'));
    const body = request.postDataBuffer() ?? Buffer.alloc(0);
    const reply = await answer(command, { body, headers, args });
    if (reply.bytes) {
      await route.fulfill({ status: 200, contentType: 'application/octet-stream', body: reply.bytes });
    } else if ('failure' in reply) {
      await route.fulfill({ status: 422, contentType: 'application/json', body: JSON.stringify(reply.failure) });
    } else {
      await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(reply.json ?? null) });
    }
  });
}

// Records the page's policy violations and console errors.
export async function watchPage(page) {
  const problems = [];
  page.on('console', (m) => {
    if (m.type() === 'error') problems.push(`console: ${m.text()}`);
  });
  page.on('pageerror', (e) => problems.push(`error: ${e.message}`));
  await page.addInitScript(() => {
    window.__violations = [];
    document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(`${e.violatedDirective} ${e.blockedURI}`));
  });
  return problems;
}

// One asset server and one browser for the suite of the calling file: `suite.server` and
// `suite.browser` are set before its first test and ended after its last.
export function sharedSuite() {
  const suite = { server: undefined, browser: undefined };
  before(async () => {
    suite.server = await startAssetServer();
    suite.browser = await launchBrowser();
  });
  after(async () => {
    await suite.browser?.close();
    await suite.server?.stop();
  });
  return suite;
}

// The answers of a signed-in start of the main page: one person in one organisation, nothing else to
// show. Tests add to or replace them.
export const SIGNED_IN_ANSWERS = {
  auth_get_session: { id: 'u1', email: 'anna@example.test', name: null },
  auth_is_logged_in: true,
  list_sessions: [],
  list_sessions_for_search: [],
  list_user_organizations: [{ id: 'o1', name: 'Praxis Nord', is_personal: true }],
  get_default_organization_id: null,
  animate_window_resize: null,
  start_realtime_subscription: null,
  environment_info: { name: 'test', release: false, webUrl: 'http://127.0.0.1/', supabaseProjectRef: 'x' },
  dictation_status: { available: false },
  knowledge_subscribe_realtime: null,
  knowledge_select_org: { name: 'Praxis' },
};

// The answers of a signed-in start with one chat, `session` titled `title`, holding `messages`, and an
// empty knowledge base. Tests add to or replace them.
export function chatAnswers(session, title, messages) {
  return {
    ...SIGNED_IN_ANSWERS,
    list_sessions: [{ id: session, title, message_count: messages.length }],
    load_session: { id: session, title, messages },
    knowledge_list_documents: { documents: [], hasMore: false },
  };
}

// A signed storage address as the web platform hands it out: its token (a JSON Web Token) expires in
// `minutes`.
export function signedAddress(storage, file, minutes) {
  const b64url = (value) => Buffer.from(JSON.stringify(value)).toString('base64url');
  const token = `${b64url({ alg: 'HS256' })}.${b64url({ exp: Math.floor(Date.now() / 1000) + minutes * 60 })}.sig`;
  return `${storage}/${file}?token=${token}`;
}

// A PDF of one page (small unless told) with a line of text.
export function smallPdf(line = 'Signed file', { width = 300, height = 200, size = 24, x = 40, y = 100 } = {}) {
  const content = `BT /F1 ${size} Tf ${x} ${y} Td (${line}) Tj ET`;
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ${width} ${height}] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>`,
    `<< /Length ${content.length} >>\nstream\n${content}\nendstream`,
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>',
  ];
  let pdf = '%PDF-1.4\n';
  const offsets = [];
  objects.forEach((body, i) => {
    offsets.push(pdf.length);
    pdf += `${i + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = pdf.length;
  pdf += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const o of offsets) pdf += `${String(o).padStart(10, '0')} 00000 n \n`;
  pdf += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(pdf, 'latin1');
}

// Serves the storage's GETs of `origin` with the small PDF (or the status `status(url)` names), and
// records each address fetched.
export async function routeStorage(page, origin, status = () => 200) {
  const fetched = [];
  await page.route(`${origin}/**`, async (route) => {
    const url = route.request().url();
    fetched.push(url);
    const code = status(url);
    if (code === 200) await route.fulfill({ status: 200, contentType: 'application/pdf', body: smallPdf(), headers: { 'access-control-allow-origin': '*' } });
    else await route.fulfill({ status: code, body: 'refused', headers: { 'access-control-allow-origin': '*' } });
  });
  return fetched;
}

// Keeps a screenshot of the page as a test artifact, when the run names an artifact folder.
export async function screenshot(page, name) {
  const dir = process.env.CORVELLA_UI_ARTIFACTS;
  if (!dir) return;
  mkdirSync(dir, { recursive: true });
  await page.screenshot({ path: join(dir, name) });
}

// The controls inside `selector` that are visible but not the element at their own centre: something
// else (the drag strip, the badge, a card, a clipping column) would take the click. A control scrolled
// partly out of its column is hit-tested at the centre of what is shown, one scrolled out entirely is
// out of view. With `clipToWindow`, only what lies inside the window counts; without it, a control
// outside the window is reported, as nothing would take its click.
export function coveredControls(page, selector = 'body', { clipToWindow = false } = {}) {
  return page.evaluate(
    ([sel, clip]) => {
      const roots = [...document.querySelectorAll(sel)];
      if (roots.length === 0) return [`nothing matches ${sel}`];
      const covered = [];
      for (const root of roots)
        for (const el of root.querySelectorAll('button, a[href], input, textarea, select, [tabindex="0"]')) {
          const r = el.getBoundingClientRect();
          if (r.width === 0 || r.height === 0 || getComputedStyle(el).visibility === 'hidden') continue;
          let [left, top, right, bottom] = clip
            ? [Math.max(r.left, 0), Math.max(r.top, 0), Math.min(r.right, innerWidth), Math.min(r.bottom, innerHeight)]
            : [r.left, r.top, r.right, r.bottom];
          for (let a = el.parentElement; a; a = a.parentElement) {
            const style = getComputedStyle(a);
            if (style.overflowX === 'visible' && style.overflowY === 'visible') continue;
            const c = a.getBoundingClientRect();
            [left, top, right, bottom] = [Math.max(left, c.left), Math.max(top, c.top), Math.min(right, c.right), Math.min(bottom, c.bottom)];
          }
          // A card's button bar stays at its foot while the content scrolls under it: the card shows
          // its content above the bar.
          const bar = el.closest('[data-dialog]')?.querySelector(':scope > footer');
          if (bar && !bar.contains(el) && getComputedStyle(bar).position === 'sticky') bottom = Math.min(bottom, bar.getBoundingClientRect().top);
          if (right <= left || bottom <= top) continue;
          const x = (left + right) / 2;
          const y = (top + bottom) / 2;
          const hit = document.elementFromPoint(x, y);
          if (!hit || !(hit === el || el.contains(hit))) {
            const name = el.getAttribute('aria-label') || el.textContent.trim().slice(0, 40) || el.outerHTML.slice(0, 60);
            const by = hit ? hit.outerHTML.slice(0, 80) : 'nothing (outside the window)';
            covered.push(`${sel} "${name}" at ${Math.round(x)},${Math.round(y)} is under ${by}`);
          }
        }
      return covered;
    },
    [selector, clipToWindow],
  );
}

// A read of the hosted service that got no answer, as the native side rejects it.
export const UNREACHABLE_REFUSAL =
  '{"code":"NETWORK_ERROR","message":"Network error: could not connect to http://127.0.0.1:9/rest/v1/chat_sessions","details":null}';

// Installed after the page's answers (page.addInitScript(holdRead, [command, refusal, failFirst])):
// the read `command` waits until the test calls window.__release(), then fails with `refusal` as an
// unreachable service does until the test sets window.__phase to 'up', and answers as before from
// then on. Its first `failFirst` reads fail at once (the reads made before the view the test is after).
// With `onlyWith`, only the calls that carry that argument are held; the others answer as before.
export function holdRead([command, refusal, failFirst = 0, onlyWith = null]) {
  const answer = window.__bridgeAnswers[command];
  window.__phase = 'held';
  let release;
  const held = new Promise((resolve) => (release = resolve));
  window.__release = () => release();
  let reads = 0;
  window.__bridgeAnswers[command] = async (args) => {
    if (onlyWith !== null && (args ?? {})[onlyWith] === undefined) return typeof answer === 'function' ? answer(args) : answer;
    reads += 1;
    if (reads <= failFirst) throw refusal;
    if (window.__phase === 'held') await held;
    if (window.__phase !== 'up') throw refusal;
    return typeof answer === 'function' ? answer(args) : answer;
  };
}

// One row of a view's read table on a page whose read `holdRead` holds: the view's loading state while
// the read is held, the failure with the words of `locale` (row.words), the unreachable service named
// (row.hint, when the view says why) and its retry, then the view once the service answers and the
// retry is pressed; `row.whileFailed` and `row.whenBack` (page, locale) check more of either state.
// Screenshots `view-<row.view>-loading|failed|back-<locale>.png`.
export async function checkHeldRead(page, row, locale) {
  await page.waitForSelector(row.loading, { state: 'attached' });
  await screenshot(page, `view-${row.view}-loading-${locale}.png`);
  await page.evaluate(() => {
    window.__phase = 'down';
    window.__release();
  });
  await page.waitForSelector(row.failure);
  assert.equal((await page.textContent(row.text)).trim(), row.words[locale]);
  if (row.hint) assert.match(await page.textContent(row.failure), row.hint[locale]);
  assert.equal((await page.textContent(row.retry)).trim(), locale === 'de' ? 'Erneut versuchen' : 'Try again');
  await screenshot(page, `view-${row.view}-failed-${locale}.png`);
  if (row.whileFailed) await row.whileFailed(page, locale);
  await page.evaluate(() => (window.__phase = 'up'));
  await page.click(row.retry);
  await page.waitForSelector(row.ready);
  assert.equal(await page.$(row.failure), null);
  await screenshot(page, `view-${row.view}-back-${locale}.png`);
  if (row.whenBack) await row.whenBack(page, locale);
}

// The unreachable service as the views say it, in both interface languages.
export const UNREACHABLE_HINT = { de: /Der Dienst ist nicht erreichbar\./, en: /The service cannot be reached\./ };

// A saved practice on a live connection, and the answers of a bridge on which it is found, probed and
// made active: what a form import needs before its consent.
export const PRACTICE = {
  id: 'a',
  name: null,
  host: 'a.praxis',
  port: 5432,
  database: 'vireon',
  username: 'corvella',
  kundennummer: '1234',
  write_mode: 'live',
  user_kuerzel: 'AB',
  last_used_at: null,
  password_missing: false,
  from_settings: false,
};
export const PRACTICE_ANSWERS = {
  list_connectors: [{ id: 'vireon', configured: true, enabled: true }],
  vireon_active_connection: null,
  vireon_list_connections: [PRACTICE],
  vireon_probe_saved_connection: { ok: true, error_code: null, connection_id: 'probe-a', kundennummer: '1234' },
  vireon_activate_connection: {
    ok: true,
    error_code: null,
    active: {
      connection_id: 'a',
      host: 'a.praxis',
      port: 5432,
      database: 'vireon',
      username: 'corvella',
      kundennummer: '1234',
      user_kuerzel: 'AB',
      activated_at: 'T',
    },
  },
};

// A note whose text holds one recording, uploaded and not yet transcribed: the note's answers, and the
// scripted bridge's source that answers the recordings' requests.
export const RECORDING = '0a0a0a0a-0000-4000-8000-000000000002';
export function noteWithRecording(note) {
  const hoursAgo = (h) => new Date(Date.now() - h * 3_600_000).toISOString();
  return {
    answers: {
      notes_get: {
        id: note,
        organizationId: 'o1',
        title: 'Besprechung',
        contentHtml: `<p>Start</p><div data-note-recording="${RECORDING}"></div>`,
        revision: 1,
        updatedAt: hoursAgo(3),
        createdAt: hoursAgo(4),
      },
      images_storage: { supabaseUrl: 'https://storage.test', anonKey: 'public-anon-key' },
      note_draft_write: null,
      note_draft_read: null,
      note_draft_clear: null,
    },
    source: `{
    recordings_request: ({ method, path }) => {
      const reply = (status, value) => ({ status, body: JSON.stringify(value) });
      const item = { id: '${RECORDING}', fileName: 'Besprechung.m4a', status: 'uploaded', text: null, detectedLanguage: null, durationSec: 75,
        sizeBytes: 1258291, hasAudio: true, retryable: false, failureReason: null };
      if (path === 'notes/transcription/capability') return reply(200, { enabled: true, maxBytes: 52428800, maxDurationSec: 7200, languages: ['de', 'en'] });
      if (method === 'GET' && path === 'notes/${note}/recordings') return reply(200, { items: [item] });
      if (method === 'GET' && path === 'notes/recordings/${RECORDING}') return reply(200, { item });
      return reply(404, { error: 'not_found' });
    },
  }`,
  };
}

// Dictation available and set up: the service offered, a microphone allowed, the hold key F9.
export const DICTATION_ON = {
  dictation_status: {
    available: true,
    fnMonitorRunning: true,
    accessibility: true,
    typingBlocked: false,
    typingBlockedBy: null,
    microphone: 'allowed',
    holdKey: 'F9',
  },
  dictation_get_settings: {
    enabled: true,
    mode: 'general',
    generalLanguage: null,
    medicalLanguage: 'de',
    microphone: null,
    everSucceeded: true,
    interfaceLanguage: 'de',
    holdKey: 'F9',
  },
  dictation_list_microphones: [{ name: 'Built-in Audio', isDefault: true }],
  dictation_service: 'offered',
};
