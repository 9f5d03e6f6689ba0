// The document page and dock in chromium, mounted alone by the views' test entry with the scripted
// bridge. The bridge's documents service keeps its documents in the page's session storage.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { bridgeStandIn, launchBrowser, routeBytePath, routeStorage, screenshot, signedAddress, startViewServer } from './harness.mjs';

let server;
let browser;

before(async () => {
  server = await startViewServer();
  browser = await launchBrowser({ viewport: { width: 1100, height: 750 } });
  await browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: server.origin });
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

const DOC = '4a1b2c3d-5e6f-4a7b-8c9d-0e1f2a3b4c5d';
const VERSION = '9f8e7d6c-5b4a-4c3d-8e2f-1a0b9c8d7e6f';
const WORKING = '1a2b3c4d-0000-4000-8000-000000000001';

// One person in one organisation, and a documents service over session storage (answering reads as
// the web platform does, {document}). A document's
// "conflictOnSave" makes every save of it answer 409; "goneOnSave" answers 404.
const ANSWERS = `{
  auth_get_session: { id: 'u1', email: 'anna@example.test', name: null },
  auth_is_logged_in: true,
  list_user_organizations: [{ id: 'o1', name: 'Praxis Nord', is_personal: true }],
  get_default_organization_id: null,
  environment_info: { name: 'test', release: false, webUrl: 'https://web.test' },
  documents_refused: null,
  documents_delete: null,
  documents_read: ({ id }) => {
    const doc = JSON.parse(sessionStorage.docs)[id];
    if (!doc) throw JSON.stringify({ code: 'DOCUMENT_HTTP', message: 'gone', details: null, status: 404 });
    return { document: doc };
  },
  documents_edit_start: ({ id }) => ({ versionId: '${WORKING}', revision: 1, updatedAt: '2026-01-02T10:00:00Z' }),
  documents_edit_save: ({ id, body }) => {
    const doc = JSON.parse(sessionStorage.docs)[id];
    const status = doc?.conflictOnSave ? 409 : doc?.goneOnSave ? 404 : 0;
    if (status) throw JSON.stringify({ code: 'DOCUMENT_HTTP', message: 'stop', details: null, status });
    return { revision: body.expectedRevision + 1, updatedAt: '2026-01-02T10:00:01Z' };
  },
  documents_create: ({ body }) => {
    const docs = JSON.parse(sessionStorage.docs);
    docs[body.document_id] = {
      id: body.document_id, versionId: '${VERSION}', revision: 1, title: body.title, content: body.content,
      content_format: 'html', tags: body.tags, fileType: null,
      capabilities: { canEdit: true, canShare: true, canDelete: true },
      updatedAt: '2026-01-02T10:00:00Z', createdByName: 'Anna', sharedWithRoles: [], sharedWithUsers: [], sourceSessionId: null,
    };
    sessionStorage.docs = JSON.stringify(docs);
    return { document: { id: body.document_id, versionId: '${VERSION}', updatedAt: '2026-01-02T10:00:00Z' }, alreadyCreated: false };
  },
}`;

const doc = (over = {}) => ({
  id: DOC,
  versionId: VERSION,
  revision: 3,
  title: 'Befund',
  content: '<p>Erster Absatz</p>',
  content_format: 'html',
  tags: ['praxis'],
  fileType: null,
  capabilities: { canEdit: true, canShare: true, canDelete: true },
  updatedAt: '2026-01-01T10:00:00Z',
  createdByName: 'Anna',
  sharedWithRoles: [],
  sharedWithUsers: [],
  sourceSessionId: null,
  ...over,
});

const STORAGE = 'https://storage.test';

// `extra` adds to or replaces the answers; the storage's GETs are answered with a small PDF and
// recorded in page.fetched; `bytePath` plays the native side of the byte path.
async function open(docs, address = `#/documents/${DOC}`, { extra = '{}', bytePath = () => ({ json: null }) } = {}) {
  const page = await browser.context.newPage();
  page.fetched = await routeStorage(page, STORAGE);
  await routeBytePath(page, bytePath);
  await page.addInitScript(bridgeStandIn);
  await page.addInitScript(`window.__bridgeAnswers = Object.assign(${ANSWERS}, ${extra});`);
  await page.addInitScript((d) => {
    if (sessionStorage.seeded) return;
    sessionStorage.seeded = '1';
    sessionStorage.docs = JSON.stringify(d);
  }, docs);
  await page.goto(`${server.origin}/browser-tests/views.html?view=document${address}`);
  await page.waitForFunction(() => typeof window.__t === 'function');
  return page;
}

const calls = (page, name) => page.evaluate((n) => window.__bridgeCalls.filter((c) => c.name === n).map((c) => c.args), name);
const text = (page, key, values) => page.evaluate(([k, v]) => window.__t(k, v), [key, values]);
const editorBody = '[data-editor-kind="document"]';

describe('the document page and dock', () => {
  test('a conflict saves exactly one copy, reloads the document and offers the copy', async () => {
    const page = await open({ [DOC]: doc({ conflictOnSave: true }) });
    await page.locator(editorBody).waitFor();
    await page.locator(editorBody).click();
    await page.keyboard.type(' meins');
    await page.locator('[data-action="open-copy"]').waitFor();
    const creates = await calls(page, 'documents_create');
    assert.equal(creates.length, 1);
    assert.equal(creates[0].body.title, await text(page, 'knowledgeEditor.copyTitle', { title: 'Befund' }));
    assert.equal(creates[0].body.is_shared, false);
    assert.equal(creates[0].body.organization_id, 'o1');
    assert.match(creates[0].body.content, /meins/);
    assert.equal(await page.locator('[data-action="open-copy"]').textContent(), creates[0].body.title);
    assert.equal((await calls(page, 'documents_edit_start')).length, 1);
    await screenshot(page, 'document-page-conflict-copy.png');
    await page.locator('[data-action="open-copy"]').click();
    await page.waitForFunction((id) => location.hash === `#/documents/${id}`, creates[0].body.document_id);
    await page.waitForSelector(`[data-document-id="${creates[0].body.document_id}"][data-document-view="loaded"]`);
    assert.equal((await calls(page, 'documents_create')).length, 1);
    await page.close();
  });

  test('a document deleted while editing opens its copy', async () => {
    const page = await open({ [DOC]: doc({ goneOnSave: true }) });
    await page.locator(editorBody).click();
    await page.keyboard.type(' weg');
    await page.waitForFunction(() => window.__bridgeCalls.some((c) => c.name === 'documents_create'));
    const [create] = await calls(page, 'documents_create');
    await page.waitForFunction((id) => location.hash === `#/documents/${id}`, create.body.document_id);
    await page.waitForSelector(`[data-document-id="${create.body.document_id}"] ${editorBody}`);
    assert.match(await page.locator(editorBody).innerText(), /weg/);
    await page.close();
  });

  test('a stored document holding a script and an onerror handler is shown inert', async () => {
    const hostile = '<p>Text</p><script>window.__ran = 1</script><img src="x" onerror="window.__ran = 2"><p onclick="window.__ran = 3">b</p>';
    const page = await open({ [DOC]: doc({ content: hostile, capabilities: { canEdit: false } }) });
    await page.locator('[data-document-content]').waitFor();
    const html = await page.locator('[data-document-content]').innerHTML();
    assert.doesNotMatch(html, /<script|onerror|onclick/);
    assert.equal(await page.evaluate(() => window.__ran ?? null), null);
    await screenshot(page, 'document-page-read.png');
    await page.close();
  });

  test('a visibility switched while offline turns back with its toast', async () => {
    const page = await open({ [DOC]: doc() });
    await page.evaluate(() => {
      window.__bridgeRefusals = { documents_share: JSON.stringify({ code: 'NETWORK', message: 'offline', details: null }) };
    });
    await page.locator('[data-action="sharing"]').click();
    await page.locator('[data-choice="shared"]').click();
    await page.getByText(await text(page, 'documentPage.visibilityFailed')).waitFor();
    await page.waitForSelector('[data-sharing="private"]');
    const [share] = await calls(page, 'documents_share');
    assert.deepEqual(share, { id: DOC, body: { sharedWithRoles: ['owner', 'admin', 'member'], sharedWithUsers: [] } });
    await page.close();
  });

  test('a revision 0 answer shows as a failed load', async () => {
    const page = await open({ [DOC]: doc({ revision: 0 }) });
    await page.waitForSelector('[data-document-view="failed"]');
    assert.match(await page.locator('[data-document-message]').innerText(), new RegExp(await text(page, 'documentPage.failed')));
    await page.close();
  });

  test('a new document is created on its first edit and its page takes its address without a new editor', async () => {
    const page = await open({}, '#/documents/new');
    await page.locator('[data-document-title]').waitFor();
    await page.locator('[data-document-title]').evaluate((el) => (el.dataset.firstEditor = '1'));
    await page.locator('[data-document-title]').fill('Neu');
    await page.waitForFunction(() => /^#\/documents\/[0-9a-f-]{36}$/.test(location.hash));
    const [create] = await calls(page, 'documents_create');
    assert.equal(await page.evaluate(() => location.hash), `#/documents/${create.body.document_id}`);
    assert.equal(create.body.title, 'Neu');
    assert.equal(create.body.content_format, 'html');
    assert.equal(await page.locator('[data-document-title][data-first-editor="1"]').count(), 1);
    await page.locator('[data-document-title]').fill('Neu 2');
    await page.waitForFunction(() => window.__bridgeCalls.some((c) => c.name === 'documents_edit_save'));
    const [save] = await calls(page, 'documents_edit_save');
    assert.deepEqual(save, { id: create.body.document_id, body: { versionId: VERSION, expectedRevision: 1, title: 'Neu 2' } });
    await page.close();
  });

  test('the page menu copies the link and deletes the document after its confirmation', async () => {
    const page = await open({ [DOC]: doc() });
    await page.locator(editorBody).waitFor();
    await page.locator('[data-action="more-actions"]').click();
    await page.locator('[data-action="copy-link"]').click();
    await page.getByText(await text(page, 'knowledge.document.linkCopied')).waitFor();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), `https://web.test/documents/${DOC}`);
    await page.locator('[data-action="more-actions"]').click();
    await page.locator('[data-action="delete"]').click();
    await page.locator('[data-action="confirm-delete"]').click();
    await page.waitForFunction(() => location.hash.startsWith('#/knowledge'));
    assert.deepEqual(await calls(page, 'documents_delete'), [{ id: DOC }]);
    await page.close();
  });

  test('the dock beside the knowledge hub shows the document', async () => {
    const page = await open({ [DOC]: doc() }, `#/knowledge?doc=${DOC}`);
    await page.locator(`[data-document-dock="${DOC}"] ${editorBody}`).waitFor();
    await screenshot(page, 'document-dock.png');
    await page.close();
  });
  test('a PDF document shows its file in the viewer, renewed before display, and downloads its original', async () => {
    const stale = signedAddress(STORAGE, 'befund.pdf', 4);
    const fresh = signedAddress(STORAGE, 'befund-fresh.pdf', 60);
    const page = await open({ [DOC]: doc({ fileType: 'PDF', originalFileUrl: stale, content: '' }) }, undefined, {
      extra: `{
        refresh_signed_url: ${JSON.stringify({ url: fresh })},
        knowledge_get_document: { id: '${DOC}', title: 'Befund', fileType: 'pdf', originalFileUrl: ${JSON.stringify(fresh)} },
        download_knowledge_file: '/home/anna/Downloads/Befund.pdf',
      }`,
    });
    const label = await text(page, 'knowledge.fileViewer.pageLabel', { page: 1 });
    await page.waitForSelector(`[data-document-file="pdf"] [data-page="1"][aria-label="${label}"] canvas`);
    // The stale address is never fetched. (The development build's strict mode runs the first check
    // twice, so the renewal may be asked twice.)
    const renewals = await calls(page, 'refresh_signed_url');
    assert.ok(renewals.length > 0 && renewals.every((r) => r.documentId === DOC));
    assert.ok(page.fetched.length > 0 && page.fetched.every((url) => url === fresh));
    await screenshot(page, 'document-page-file.png');
    await page.locator('[data-action="more-actions"]').click();
    await page.locator('[data-action="download"]').click();
    await page.getByText(await text(page, 'knowledge.fileViewer.downloadSaved', { filename: 'Befund.pdf' })).waitFor();
    assert.deepEqual(await calls(page, 'download_knowledge_file'), [{ documentId: DOC }]);
    await page.close();
  });

  test('a prose document is saved before it downloads as a PDF', async () => {
    const rendered = [];
    const page = await open({ [DOC]: doc() }, undefined, {
      extra: `{
        knowledge_get_document: () => ({ id: '${DOC}', title: 'Befund', content: '<p>Erster Absatz mehr</p>', contentFormat: 'html' }),
      }`,
      bytePath: (command, { body, headers }) => {
        if (command === 'knowledge_pdf') {
          rendered.push(JSON.parse(body.toString('utf8')));
          return { bytes: Buffer.from('%PDF-1.4 rendered') };
        }
        assert.equal(command, 'knowledge_save_download');
        assert.equal(decodeURIComponent(headers['x-file-name']), 'Befund.pdf');
        return { json: '/home/anna/Downloads/Befund.pdf' };
      },
    });
    await page.locator(editorBody).click();
    await page.keyboard.press('End');
    await page.keyboard.type(' mehr');
    await page.locator('[data-action="more-actions"]').click();
    await page.locator('[data-action="download"]').click();
    await page.getByText(await text(page, 'knowledge.fileViewer.downloadSaved', { filename: 'Befund.pdf' })).waitFor();
    // The edit reached the document before the download read it.
    const order = await page.evaluate(() =>
      window.__bridgeCalls.map((c) => c.name).filter((n) => /^(documents_edit_save|knowledge_get_document|knowledge_pdf|knowledge_save_download)$/.test(n)),
    );
    assert.deepEqual(order, ['documents_edit_save', 'knowledge_get_document', 'knowledge_pdf', 'knowledge_save_download']);
    assert.equal(rendered.length, 1);
    assert.equal(rendered[0].title, 'Befund');
    assert.equal(rendered[0].contentFormat, 'html');
    await page.close();
  });

  test('a Word document in the dock offers its download, expands to its page and minimises back', async () => {
    const word = signedAddress(STORAGE, 'befund.docx', 60);
    const page = await open({ [DOC]: doc({ fileType: 'docx', originalFileUrl: word, content: '' }) }, `#/knowledge?type=documents&doc=${DOC}`, {
      extra: `{ download_knowledge_file: '/home/anna/Downloads/Befund.docx' }`,
    });
    const dock = page.locator(`[data-document-dock="${DOC}"]`);
    await dock.locator('[data-document-file="docx"] [data-file-download]').click();
    await page.getByText(await text(page, 'knowledge.fileViewer.downloadSaved', { filename: 'Befund.docx' })).waitFor();
    assert.deepEqual(await calls(page, 'download_knowledge_file'), [{ documentId: DOC }]);
    await screenshot(page, 'document-dock-word.png');
    await dock.locator('[data-action="expand"]').click();
    await page.waitForFunction((id) => location.hash === `#/documents/${id}`, DOC);
    await page.locator('[data-view="document"] [data-document-file="docx"]').waitFor();
    // Read once by the dock and once more for the page, which shows what was handed to it.
    assert.equal((await calls(page, 'documents_read')).length, 2);
    assert.equal(await page.evaluate(() => localStorage.getItem('corvella.items.openMode')), 'expanded');
    await screenshot(page, 'document-page-expanded.png');
    await page.locator('[data-action="minimise"]').click();
    await page.waitForFunction((id) => location.hash === `#/knowledge?type=documents&doc=${id}`, DOC);
    await dock.locator('[data-document-file="docx"]').waitFor();
    assert.equal(await page.evaluate(() => localStorage.getItem('corvella.items.openMode')), 'minimised');
    await page.close();
  });
});
