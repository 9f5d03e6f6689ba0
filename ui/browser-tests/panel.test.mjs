// The chat side panel, the file viewer and the document downloads in chromium, with the scripted
// bridge (the byte path played through page.route) and a stand-in for the file storage: a signed
// address about to expire is renewed before it is shown, a refused PDF fetch is renewed once, a PDF
// export can be cancelled, a picture the renderer cannot load gets its own text, a saved document
// keeps its tags and visibility, "Copy" takes the Markdown source and a Word file offers its download.
// Keeps panel-*.png in CORVELLA_UI_ARTIFACTS.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import {
  bridgeStandIn,
  checkHeldRead,
  holdRead,
  launchBrowser,
  routeBytePath,
  screenshot,
  signedAddress,
  smallPdf,
  startViewServer,
  UNREACHABLE_REFUSAL,
} from './harness.mjs';

let server;
let browser;

before(async () => {
  server = await startViewServer({ entry: 'panel' });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

const STORAGE = 'https://storage.test';
const signed = (file, minutes) => signedAddress(STORAGE, file, minutes);

// Opens a view; `storage(url)` answers the storage's GETs with { status } (a PDF on 200), and every
// GET is recorded with its headers.
// `held` ([command, refusal]) holds that read for the test (harness holdRead); `locale` is the
// interface language.
async function open(view, { input, answers = '{}', storage = () => ({ status: 200 }), bytePath = () => ({ json: null }), held = null, locale = null }) {
  const page = await browser.context.newPage();
  const fetched = [];
  await page.route(`${STORAGE}/**`, async (route) => {
    const request = route.request();
    fetched.push({ url: request.url(), headers: await request.allHeaders() });
    const { status } = storage(request.url());
    if (status === 200) await route.fulfill({ status, contentType: 'application/pdf', body: smallPdf(), headers: { 'access-control-allow-origin': '*' } });
    else await route.fulfill({ status, body: 'expired', headers: { 'access-control-allow-origin': '*' } });
  });
  await routeBytePath(page, bytePath);
  await page.addInitScript(bridgeStandIn);
  await page.addInitScript(`window.__bridgeAnswers = ${answers}; window.__panelInput = ${JSON.stringify(input)};`);
  if (held) await page.addInitScript(holdRead, held);
  if (locale) await page.addInitScript((l) => localStorage.setItem('corvella_locale', l), locale);
  await page.goto(`${server.origin}/browser-tests/panel.html?view=${view}`);
  await page.waitForFunction(() => typeof window.__t === 'function');
  return { page, fetched };
}

const calls = (page, name) => page.evaluate((n) => window.__bridgeCalls.filter((c) => c.name === n).map((c) => c.args), name);
const text = (page, key, values) => page.evaluate(([k, v]) => window.__t(k, v), [key, values]);

describe('file viewer', () => {
  test('an address expiring within 4 minutes is renewed before the PDF is shown', async () => {
    const stale = signed('stale.pdf', 4);
    const fresh = signed('fresh.pdf', 60);
    const { page, fetched } = await open('viewer', {
      input: { viewer: { url: stale, type: 'pdf', name: 'Bericht.pdf', documentId: 'd1' } },
      answers: `{ refresh_signed_url: ${JSON.stringify({ url: fresh })} }`,
    });
    const label = await text(page, 'knowledge.fileViewer.pageLabel', { page: 1 });
    await page.waitForSelector(`[data-page="1"][aria-label="${label}"] canvas`);
    assert.deepEqual(await calls(page, 'refresh_signed_url'), [{ documentId: 'd1' }]);
    assert.deepEqual(
      fetched.map((f) => f.url),
      [fresh],
    );
    // A plain request of the viewer: no bearer token goes to the signed address.
    assert.equal(fetched[0].headers.authorization, undefined);
    await screenshot(page, 'panel-viewer-refreshed.png');
    await page.close();
  });

  test('a PDF answered 400 is shown after one renewal', async () => {
    const old = signed('old.pdf', 60);
    const fresh = signed('renewed.pdf', 60);
    const { page, fetched } = await open('viewer', {
      input: { viewer: { url: old, type: 'application/pdf', name: 'Alt.pdf', documentId: 'd1' } },
      answers: `{ refresh_signed_url: ${JSON.stringify({ url: fresh })} }`,
      storage: (url) => ({ status: url.includes('old.pdf') ? 400 : 200 }),
    });
    await page.waitForSelector('[data-page="1"] canvas');
    assert.deepEqual(await calls(page, 'refresh_signed_url'), [{ documentId: 'd1' }]);
    assert.deepEqual(
      fetched.map((f) => f.url),
      [old, fresh],
    );
    await page.close();
  });

  test('a PDF still refused after the renewal shows the error', async () => {
    const { page, fetched } = await open('viewer', {
      input: { viewer: { url: signed('gone.pdf', 60), type: 'pdf', name: 'Weg.pdf', documentId: 'd1' } },
      answers: `{ refresh_signed_url: ${JSON.stringify({ url: signed('gone2.pdf', 60) })} }`,
      storage: () => ({ status: 403 }),
    });
    await page.waitForSelector('[data-file-viewer-state="error"]');
    assert.equal(await page.textContent('[data-file-viewer-state="error"] p'), await text(page, 'knowledge.fileViewer.errorLoading'));
    assert.equal(fetched.length, 2);
    await page.close();
  });

  // The renewal of a file's expiring address held, then failing as an unreachable service does, then
  // answered: the viewer's loading text, the failure with its retry in the interface language, and the
  // file shown after the retry.
  for (const locale of ['de', 'en']) {
    test(`a file whose address cannot be renewed (${locale}): loading, the failure with its retry, then the file`, async () => {
      const { page } = await open('viewer', {
        input: { viewer: { url: signed('stale.pdf', 4), type: 'pdf', name: 'Bericht.pdf', documentId: 'd1' } },
        answers: `{ refresh_signed_url: ${JSON.stringify({ url: signed('fresh.pdf', 60) })} }`,
        held: ['refresh_signed_url', UNREACHABLE_REFUSAL],
        locale,
      });
      await checkHeldRead(
        page,
        {
          view: 'file',
          loading: '[data-file-viewer-state="loading"]',
          failure: '[data-file-viewer-state="error"]',
          text: '[data-file-viewer-state="error"] p',
          retry: '[data-action="file-retry"]',
          ready: '[data-page="1"] canvas',
          words: { de: 'Fehler beim Laden der Datei', en: 'Error loading file' },
        },
        locale,
      );
      await page.close();
    });
  }

  test('a Word file offers its download, which saves the original', async () => {
    const { page } = await open('viewer', {
      input: { viewer: { url: signed('b.docx', 60), type: 'docx', name: 'Bericht.docx', documentId: 'd2' } },
      answers: `{
        knowledge_get_document: { id: 'd2', title: 'Bericht', fileType: 'DOCX', originalFileUrl: 'https://storage.test/b.docx' },
        download_knowledge_file: '/Users/anna/Downloads/Bericht.docx',
      }`,
    });
    await page.waitForSelector('[data-file-viewer-state="word"]');
    assert.ok((await page.textContent('[data-file-viewer-state="word"]')).includes(await text(page, 'knowledge.fileViewer.unsupportedType')));
    await screenshot(page, 'panel-word-file.png');
    await page.click('[data-file-download]');
    const saved = await text(page, 'knowledge.fileViewer.downloadSaved', { filename: 'Bericht.docx' });
    await page.waitForSelector(`[data-sonner-toast]:has-text("${saved}")`);
    assert.deepEqual(await calls(page, 'download_knowledge_file'), [{ documentId: 'd2' }]);
    await page.close();
  });
});

const MESSAGE = '# Wochenplan\n\n- **Montag**: Team\n- Dienstag: `frei`';

describe('chat side panel', () => {
  test('"Copy" puts the Markdown source on the clipboard', async () => {
    const { page } = await open('panel', {
      input: { source: { kind: 'message', markdown: MESSAGE } },
      answers: `{ 'plugin:clipboard-manager|write_text': null }`,
    });
    await page.waitForSelector('[data-panel-markdown] strong');
    assert.equal(await page.textContent('[data-panel-title]'), 'Wochenplan');
    await page.click('[data-panel-copy]');
    await page.waitForSelector(`[data-panel-copy]:has-text("${await text(page, 'knowledge.document.copied')}")`);
    assert.deepEqual(await calls(page, 'plugin:clipboard-manager|write_text'), [{ label: null, text: MESSAGE }]);
    await screenshot(page, 'panel-message-copied.png');
    await page.close();
  });

  test('a cancelled export leaves no toast and saves nothing', async () => {
    let release;
    const held = new Promise((resolve) => (release = resolve));
    const { page } = await open('panel', {
      input: { source: { kind: 'message', markdown: MESSAGE } },
      bytePath: async (command) => (command === 'knowledge_pdf' ? held : { json: '/Users/anna/Downloads/x.pdf' }),
    });
    await page.click('[data-panel-export]');
    await page.click(`[role="menuitem"]:has-text("${await text(page, 'knowledge.document.exportPdf')}")`);
    await page.waitForSelector('[data-pdf-toast]:has-text("Wochenplan.pdf")');
    await screenshot(page, 'panel-export-preparing.png');
    const answered = page.waitForEvent('requestfinished', (r) => r.url().includes('knowledge_pdf'));
    await page.click(`[data-pdf-toast] button:has-text("${await text(page, 'knowledge.modal.cancel')}")`);
    await page.waitForSelector('[data-pdf-toast]', { state: 'detached' });
    release({ bytes: smallPdf() });
    await answered;
    await page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
    assert.equal(await page.locator('[data-sonner-toast]').count(), 0);
    assert.deepEqual(await page.evaluate(() => window.__bridgeCalls.filter((c) => c.bytePath).map((c) => c.name)), ['knowledge_pdf']);
    await page.close();
  });

  test('a picture the renderer cannot load (422) gives the picture text', async () => {
    const failure = JSON.stringify({ code: 'DOCUMENT_HTTP', message: 'HTTP 422', details: null, status: 422 });
    const { page } = await open('panel', {
      input: { source: { kind: 'message', markdown: MESSAGE } },
      bytePath: async () => ({ failure }),
    });
    await page.click('[data-panel-export]');
    await page.click('[role="menuitem"]');
    await page.waitForSelector(`[data-sonner-toast]:has-text("${await text(page, 'knowledge.document.downloadImageUnavailable')}")`);
    await screenshot(page, 'panel-export-picture.png');
    await page.close();
  });
});

describe('save to knowledge', () => {
  test('a saved document carries its tags and "Shared"', async () => {
    const messages = [
      { id: 'm1', session_id: 's1', role: 'user', content: [{ type: 'text', text: 'Plan die Woche' }], metadata: {}, created_at: '2026-01-01T10:00:00Z' },
      {
        id: 'm2',
        session_id: 's1',
        role: 'assistant',
        content: [{ type: 'text', text: 'Hier ist der **Wochenplan** für das Team.' }],
        metadata: {},
        created_at: '2026-01-01T10:00:01Z',
      },
    ];
    const { page } = await open('save', {
      input: { messages },
      answers: `{
        generate_session_title: 'Wochenplan',
        knowledge_create_document: 'doc-1',
        knowledge_update_document: { id: 'doc-1' },
        knowledge_update_sharing: null,
        save_message: null,
      }`,
    });
    await page.waitForFunction(() => document.querySelector('[data-save-title]')?.value === 'Wochenplan');
    await page.waitForSelector('[data-save-content] strong:has-text("Wochenplan")');
    for (const tag of ['Team', 'Planung']) {
      await page.fill('[data-tag-input]', tag);
      await page.press('[data-tag-input]', 'Enter');
    }
    await page.check('[data-visibility="shared"]');
    await screenshot(page, 'panel-save-dialog.png');
    await page.click('[data-save-button]');
    await page.waitForSelector(`[data-save-button]:has-text("${await text(page, 'knowledge.modal.buttonSaved')}")`);
    const [created] = await calls(page, 'knowledge_create_document');
    assert.equal(created.title, 'Wochenplan');
    assert.match(created.content, /<strong>Wochenplan<\/strong>/);
    assert.deepEqual(await calls(page, 'knowledge_update_document'), [{ documentId: 'doc-1', tags: ['Team', 'Planung'] }]);
    assert.deepEqual(await calls(page, 'knowledge_update_sharing'), [
      { documentId: 'doc-1', sharedWithRoles: ['owner', 'admin', 'member'], sharedWithUsers: [] },
    ]);
    await page.waitForSelector('[data-save-closed]', { state: 'attached' });
    await page.close();
  });
});
