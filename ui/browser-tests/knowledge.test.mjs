// The knowledge views in chromium with the scripted bridge: the older knowledge page with its store
// (its search, the document menu, the upload dialog, the document and share dialogs, the edit deep
// link) and the feed switch, each mounted alone by browser-tests/knowledge.html.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { bridgeStandIn, launchBrowser, routeBytePath, routeStorage, screenshot, SIGNED_IN_ANSWERS, signedAddress, startViewServer } from './harness.mjs';

let server;
let browser;

before(async () => {
  server = await startViewServer({ entry: 'knowledge' });
  browser = await launchBrowser({ viewport: { width: 1280, height: 800 } });
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

// Documents of the scripted organisation: one own prose document shared with two people, one own
// private one, and one another person shared.
const DOCS = `{
  mine: [
    { id: 'd1', title: 'Anamnese', content: '<p>Text</p>', createdBy: 'u1', isShared: true,
      sharedWithRoles: ['owner', 'admin', 'member'], sharedWithUsers: ['u2', 'u3'], isStale: false },
    { id: 'd2', title: 'Privat', content: '<p>Nur ich</p>', createdBy: 'u1', isShared: false, isStale: false },
  ],
  shared: [{ id: 'd3', title: 'Von Ben', content: '<p>Geteilt</p>', createdBy: 'u2', isShared: true,
    sharedWithRoles: ['member'] }],
}`;

// The suite reads the page in English.
const english = () => window.localStorage.setItem('corvella_locale', 'en');

const STORAGE = 'https://storage.test';

// The storage's GETs are answered with a small PDF and recorded in page.fetched.
async function openPage(extra = '{}', hash = '#/knowledge') {
  const page = await browser.context.newPage();
  page.fetched = await routeStorage(page, STORAGE);
  await page.addInitScript(english);
  await page.addInitScript(bridgeStandIn);
  await page.addInitScript(`
    const docs = ${DOCS};
    window.__bridgeAnswers = Object.assign(${JSON.stringify(SIGNED_IN_ANSWERS)}, {
      knowledge_list_documents: ({ scope }) => ({ documents: docs[scope] ?? [], hasMore: false, nextCursor: null, total: (docs[scope] ?? []).length }),
      knowledge_get_document: ({ documentId }) => [...docs.mine, ...docs.shared].find((d) => d.id === documentId),
    }, ${extra});
  `);
  await page.goto(`${server.origin}/browser-tests/knowledge.html?view=page${hash}`);
  await page.waitForFunction(() => typeof window.__t === 'function');
  return page;
}

const calls = (page, name) => page.evaluate((n) => window.__bridgeCalls.filter((c) => c.name === n).map((c) => c.args), name);

describe('the older knowledge page', () => {
  test('its search goes to the server and is undone when the page is left', async () => {
    const page = await openPage();
    await page.locator('[data-doc-card="d1"]').waitFor();
    await page.getByRole('searchbox').fill('Blut');
    await page.waitForFunction(() => window.__bridgeCalls.some((c) => c.name === 'knowledge_list_documents' && c.args.q === 'Blut'));
    await page.getByText('No results found').or(page.locator('[data-doc-card]').first()).waitFor();
    const before = (await calls(page, 'knowledge_list_documents')).length;
    await page.evaluate(() => (window.location.hash = '#/elsewhere'));
    await page.waitForFunction((n) => window.__bridgeCalls.filter((c) => c.name === 'knowledge_list_documents').length >= n + 2, before);
    const last = (await calls(page, 'knowledge_list_documents')).slice(before);
    assert.deepEqual(
      last.map((a) => [a.scope, a.q]),
      [
        ['mine', null],
        ['shared', null],
      ],
    );
    await page.close();
  });
});

describe('the document menu', () => {
  test('opened twice quickly, it opens once with the rights of the latest request', async () => {
    // The first request answers late with no rights, the second at once with all of them.
    const page = await openPage(`{
      documents_capabilities: () => {
        window.__rightsAsked = (window.__rightsAsked ?? 0) + 1;
        if (window.__rightsAsked === 1)
          return new Promise((r) => setTimeout(() => { window.__firstSettled = true; r({ can_edit: false, can_share: false, can_delete: false }); }, 400));
        return { can_edit: true, can_share: true, can_delete: true };
      },
    }`);
    const button = page.locator('[data-doc-menu="d1"] button[aria-haspopup]');
    await button.click({ force: true });
    await button.click({ force: true });
    await page.locator('[data-doc-menu="d1"] [role=menuitem]', { hasText: 'Rename' }).waitFor();
    await page.waitForFunction(() => window.__firstSettled === true);
    assert.equal(await page.locator('[role=menu]').count(), 1);
    assert.deepEqual(await page.locator('[data-doc-menu="d1"] [role=menuitem]').allTextContents(), ['Download', 'Copy link', 'Rename', 'Delete']);
    assert.equal((await calls(page, 'documents_capabilities')).length, 2);
    await screenshot(page, 'knowledge-doc-menu.png');
    await page.close();
  });
  test('rename and delete reach the document open in the side panel', async () => {
    const id = '4a1b2c3d-5e6f-4a7b-8c9d-0e1f2a3b4c5d';
    const listed = { id, title: 'Befund', content: '<p>Erster Absatz</p>', createdBy: 'u1', isShared: false, isStale: false };
    const page = await openPage(
      `{
      knowledge_list_documents: ({ scope }) => ({ documents: scope === 'mine' ? [${JSON.stringify(listed)}] : [], hasMore: false, nextCursor: null, total: scope === 'mine' ? 1 : 0 }),
      documents_read: { document: {
        id: '${id}', versionId: '9f8e7d6c-5b4a-4c3d-8e2f-1a0b9c8d7e6f', revision: 3, title: 'Befund', content: '<p>Erster Absatz</p>',
        content_format: 'html', tags: [], fileType: null, capabilities: { canEdit: true, canShare: true, canDelete: true },
        updatedAt: '2026-01-01T10:00:00Z', createdByName: 'Anna', sharedWithRoles: [], sharedWithUsers: [],
      } },
      documents_capabilities: { can_edit: true, can_share: true, can_delete: true },
      documents_delete: null,
    }`,
      `#/knowledge?doc=${id}`,
    );
    const title = page.locator(`[data-document-dock="${id}"] [data-document-title]`);
    await title.waitFor();
    const menu = page.locator(`[data-doc-menu="${id}"]`);
    await menu.locator('button[aria-haspopup]').click({ force: true });
    await menu.getByRole('menuitem', { name: 'Rename' }).click();
    // The side panel's title field takes the rename; no rename dialog opens.
    await page.waitForFunction(() => document.activeElement?.matches('[data-document-title]'));
    assert.equal(await page.getByRole('dialog', { name: 'Rename document' }).count(), 0);
    await menu.locator('button[aria-haspopup]').click({ force: true });
    await menu.getByRole('menuitem', { name: 'Delete' }).click();
    await page.getByRole('dialog').getByRole('button', { name: 'Delete' }).click();
    await page.waitForFunction(() => window.location.hash === '#/knowledge');
    assert.deepEqual(await calls(page, 'documents_delete'), [{ id }]);
    assert.equal(await page.locator('[data-document-dock]').count(), 0);
    await page.close();
  });
});

describe('the upload dialog', () => {
  test('five chosen files list three; one failure keeps the dialog open', async () => {
    const page = await openPage();
    await routeBytePath(page, (command, { args }) => {
      assert.equal(command, 'upload_knowledge_file');
      if (args.fileName === 'c.pdf') return { json: { success: false, error: 'Speicher voll' } };
      return { json: { success: true, document: { id: `new-${args.fileName}`, title: args.fileName, fileType: 'pdf', originalFileUrl: 'x' } } };
    });
    await page.locator('[data-create-menu]').click();
    await page.getByRole('menuitem', { name: 'Upload documents' }).click();
    const small = Buffer.from('%PDF-1.7 test');
    await page.locator('[data-file-picker]').setInputFiles([
      { name: 'a.pdf', mimeType: 'application/pdf', buffer: small },
      { name: 'b.docx', mimeType: 'application/vnd.openxmlformats-officedocument.wordprocessingml.document', buffer: small },
      { name: 'c.pdf', mimeType: 'application/pdf', buffer: small },
      { name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from('plain') },
      { name: 'big.pdf', mimeType: 'application/pdf', buffer: Buffer.alloc(11 * 1024 * 1024) },
    ]);
    await page.getByText('notes.txt: Only PDF and Word (.docx) files are supported').waitFor();
    await page.getByText('big.pdf: The file is larger than 10 MB').waitFor();
    assert.equal(await page.locator('[data-upload-item]').count(), 3);
    await page.locator('[data-dialog=upload]').getByRole('button', { name: 'Upload', exact: true }).click();
    await page.locator('[data-upload-item=error]', { hasText: 'Speicher voll' }).waitFor();
    assert.equal(await page.locator('[data-upload-item=completed]').count(), 2);
    assert.ok(await page.locator('[data-dialog=upload]').isVisible());
    // The bytes took the byte path, one file after another.
    const sent = (await calls(page, 'upload_knowledge_file')).map((a) => a.fileName);
    assert.deepEqual(sent, ['a.pdf', 'b.docx', 'c.pdf']);
    await screenshot(page, 'knowledge-upload-one-failed.png');
    await page.close();
  });

  test('an unconfirmed upload offers a retry that finds the stored document instead of sending again', async () => {
    const size = Buffer.from('%PDF-1.7 befund').length;
    const page = await openPage(`{
      knowledge_list_documents: ({ scope }) => ({
        documents: scope === 'mine' && window.__stored ? [window.__stored] : [], hasMore: false, nextCursor: null, total: null }),
    }`);
    await routeBytePath(page, () => ({
      failure: JSON.stringify({ code: 'NETWORK_ERROR', message: 'Network error: Upload not confirmed: the file was sent, but no answer came.', details: null }),
    }));
    await page.locator('[data-create-menu]').click();
    await page.getByRole('menuitem', { name: 'Upload documents' }).click();
    await page.locator('[data-file-picker]').setInputFiles([{ name: 'Befund.pdf', mimeType: 'application/pdf', buffer: Buffer.from('%PDF-1.7 befund') }]);
    const dialog = page.locator('[data-dialog=upload]');
    await dialog.getByRole('button', { name: 'Upload', exact: true }).click();
    await page.locator('[data-upload-item=error]', { hasText: 'Network error: Upload not confirmed' }).waitFor();
    await screenshot(page, 'knowledge-upload-not-confirmed.png');
    // The server stored the file after all; the retry finds it in the own documents.
    await page.evaluate((bytes) => {
      window.__stored = { id: 'late', title: 'Befund.pdf', fileSizeBytes: bytes, createdBy: 'u1', createdAt: new Date().toISOString(), isOwner: true };
    }, size);
    await dialog.locator('[data-upload-retry]').click();
    await dialog.getByRole('button', { name: 'Upload', exact: true }).click();
    await page.locator('[data-dialog=upload]').waitFor({ state: 'detached' });
    assert.equal((await calls(page, 'upload_knowledge_file')).length, 1);
    await page.close();
  });
});

describe('the document dialog', () => {
  test('the share dialog saves only a changed choice; the same people in another order are none', async () => {
    const page = await openPage(`{
      knowledge_get_shareable_users: [
        { userId: 'u2', email: 'ben@example.test', role: 'member' },
        { userId: 'u3', email: 'cara@example.test', role: 'admin' },
        { userId: 'u4', email: 'dora@example.test', role: 'member' },
      ],
      knowledge_update_sharing: null,
    }`);
    await page.locator('[data-doc-card="d1"] > button').click();
    await page.locator('[data-dialog=document]').getByRole('button', { name: 'Share' }).click();
    const save = page.locator('[data-share-save]');
    await save.waitFor();
    const person = (id) => page.locator(`[data-person="${id}"]`);
    const cases = [
      ['as opened', [], false],
      ['one more person', ['u4'], true],
      ['back as it was', ['u4'], false],
      ['the same people in another order', ['u2', 'u2'], false],
      ['private', ['private'], true],
    ];
    for (const [name, clicks, enabled] of cases) {
      for (const c of clicks) {
        if (c === 'private') await page.getByRole('radio', { name: /Private/ }).check();
        else await person(c).click();
      }
      assert.equal(await save.isEnabled(), enabled, name);
    }
    await page.getByRole('radio', { name: /Shared/ }).check();
    await person('u4').click();
    await screenshot(page, 'knowledge-share-dialog.png');
    await save.click();
    await page.locator('[data-dialog=share]').waitFor({ state: 'detached' });
    const [sent] = await calls(page, 'knowledge_update_sharing');
    assert.deepEqual(sent.sharedWithRoles, ['owner', 'admin', 'member']);
    assert.deepEqual([...sent.sharedWithUsers].sort(), ['u2', 'u3', 'u4']);
    await page.close();
  });

  test('the privacy switch reverts to the previous visibility when the change fails', async () => {
    const page = await openPage();
    await page.evaluate(() => (window.__bridgeRefusals = { knowledge_update_sharing: 'offline' }));
    await page.locator('[data-doc-card="d2"] > button').click();
    const visibility = page.locator('[data-dialog=document] [data-visibility]');
    await visibility.and(page.locator('[data-visibility=private]')).waitFor();
    await page.locator('[data-privacy-switch]').click();
    await page.getByText('Failed to update privacy').waitFor();
    await page.locator('[data-privacy-switch]:not([disabled])').waitFor();
    assert.equal(await visibility.getAttribute('data-visibility'), 'private');
    const [sent] = await calls(page, 'knowledge_update_sharing');
    assert.deepEqual(sent, { documentId: 'd2', sharedWithRoles: ['owner', 'admin', 'member'], sharedWithUsers: [] });
    await screenshot(page, 'knowledge-privacy-reverted.png');
    await page.close();
  });

  test('the privacy switch warns before it ends shares with named people', async () => {
    const page = await openPage('{ knowledge_update_sharing: null }');
    await page.locator('[data-doc-card="d1"] > button').click();
    await page.locator('[data-privacy-switch]').click();
    await page.locator('[data-drop-warning]').waitFor();
    assert.equal((await calls(page, 'knowledge_update_sharing')).length, 0);
    await page.locator('[data-drop-warning]').getByRole('button', { name: 'Save' }).click();
    await page.locator('[data-visibility=private]').waitFor();
    const [sent] = await calls(page, 'knowledge_update_sharing');
    assert.deepEqual(sent, { documentId: 'd1', sharedWithRoles: [], sharedWithUsers: [] });
    await page.close();
  });

  test('an edit deep link opens the edit dialog and leaves /knowledge', async () => {
    const page = await openPage('{}', '#/knowledge?edit=d2');
    await page.locator('[data-dialog=edit]').waitFor();
    assert.equal(await page.locator('[data-dialog=edit] input[name=title]').inputValue(), 'Privat');
    await page.waitForFunction(() => window.location.hash === '#/knowledge');
    await screenshot(page, 'knowledge-edit-deep-link.png');
    await page.close();
  });
  test('a file document shows its first page on its card, its file in the viewer, and saves its original', async () => {
    const stale = signedAddress(STORAGE, 'labor.pdf', 4);
    const fresh = signedAddress(STORAGE, 'labor-fresh.pdf', 60);
    const labs = { id: 'd4', title: 'Laborwerte', content: '', fileType: 'pdf', originalFileUrl: stale, createdBy: 'u1', isShared: false, isStale: false };
    const page = await openPage(`{
      knowledge_list_documents: ({ scope }) => ({ documents: scope === 'mine' ? [${JSON.stringify(labs)}] : [], hasMore: false, nextCursor: null, total: scope === 'mine' ? 1 : 0 }),
      knowledge_get_document: () => (${JSON.stringify(labs)}),
      refresh_signed_url: ${JSON.stringify({ url: fresh })},
      download_knowledge_file: '/home/anna/Downloads/Laborwerte.pdf',
    }`);
    // The card's preview is the first page, drawn as wide as the card shows it.
    const preview = page.locator('[data-doc-card="d4"] canvas[data-pdf-first-page]');
    await page.waitForFunction(() => {
      const canvas = document.querySelector('[data-doc-card="d4"] canvas[data-pdf-first-page][data-drawn]');
      return !!canvas && canvas.width === Math.floor(canvas.parentElement.clientWidth * Math.min(window.devicePixelRatio, 2));
    });
    assert.equal(await preview.count(), 1);
    await page.locator('[data-doc-card="d4"] > button').click();
    const dialog = page.locator('[data-dialog=document]');
    await dialog.locator('[data-page="1"][aria-label="Page 1"] canvas').waitFor();
    // The address about to run out was renewed first: only the fresh one reached the storage.
    assert.ok((await calls(page, 'refresh_signed_url')).every((a) => a.documentId === 'd4'));
    assert.ok(page.fetched.length > 0 && page.fetched.every((url) => url === fresh));
    await screenshot(page, 'knowledge-file-dialog.png');
    await dialog.getByRole('button', { name: 'Download', exact: true }).click();
    await page.getByText('Saved to Downloads: Laborwerte.pdf').waitFor();
    assert.deepEqual(await calls(page, 'download_knowledge_file'), [{ documentId: 'd4' }]);
    await page.close();
  });

  test('the edit dialog edits the content in the rich-text editor and saves it as HTML', async () => {
    const page = await openPage('{ knowledge_update_document: null }', '#/knowledge?edit=d2');
    const body = page.locator('[data-dialog=edit] [data-editor-kind="document"]');
    await body.click();
    await page.keyboard.press('End');
    await page.keyboard.type(' und ');
    await page.keyboard.press('Control+b');
    await page.keyboard.type('fett');
    await screenshot(page, 'knowledge-edit-rich-text.png');
    await page.locator('[data-dialog=edit]').getByRole('button', { name: 'Save changes' }).click();
    await page.getByText('Document saved successfully').waitFor();
    const [saved] = await calls(page, 'knowledge_update_document');
    assert.deepEqual(saved, { documentId: 'd2', title: 'Privat', content: '<p>Nur ich und <strong>fett</strong></p>', tags: [], contentFormat: 'html' });
    await page.locator('[data-dialog=document]').waitFor();
    await page.close();
  });

  test('a new document waits for the page to select its organisation', async () => {
    // The selection answers only when the test lets it.
    const page = await openPage(`{
      knowledge_select_org: () => new Promise((r) => (window.__selections ??= []).push(() => r({ name: 'Praxis Nord' }))),
      knowledge_upload: () => ({ id: 'd9' }),
    }`);
    await page.locator('[data-doc-card="d1"]').waitFor();
    await page.locator('[data-create-menu]').click();
    await page.getByRole('menuitem', { name: 'Create document' }).click();
    const dialog = page.locator('[data-dialog=new-document]');
    await dialog.locator('input[name=title]').fill('Neu');
    await dialog.locator('textarea[name=content]').fill('<p>Inhalt</p>');
    await dialog.getByRole('button', { name: 'Create' }).click();
    await dialog.getByRole('button', { name: 'Creating...' }).or(dialog.locator('button[type=submit][disabled]')).waitFor();
    assert.equal((await calls(page, 'knowledge_upload')).length, 0);
    await page.evaluate(() => window.__selections.forEach((answer) => answer()));
    await page.getByText('Document created successfully').waitFor();
    const order = await page.evaluate(() => window.__bridgeCalls.filter((c) => /^knowledge_(select_org|upload)$/.test(c.name)).map((c) => [c.name, c.args]));
    assert.deepEqual(order.at(-1), ['knowledge_upload', { title: 'Neu', content: '<p>Inhalt</p>', tags: [], sourceSessionId: null }]);
    assert.ok(order.slice(0, -1).length > 0 && order.slice(0, -1).every(([name, args]) => name === 'knowledge_select_org' && args.orgId === 'o1'));
    await page.close();
  });
});

describe('the feed switch', () => {
  test('two quick organisation changes reach the native side as subscribe A, then subscribe B', async () => {
    const page = await browser.context.newPage();
    await page.addInitScript(bridgeStandIn);
    // Each subscription answers after a while and logs when it starts and ends.
    await page.addInitScript(() => {
      window.__feedLog = [];
      window.__bridgeAnswers = {
        knowledge_subscribe_realtime: ({ organizationId }) => {
          window.__feedLog.push(`start ${organizationId}`);
          return new Promise((r) => setTimeout(() => (window.__feedLog.push(`end ${organizationId}`), r(null)), 150));
        },
        knowledge_unsubscribe_realtime: () => (window.__feedLog.push('stop'), null),
      };
    });
    await page.goto(`${server.origin}/browser-tests/knowledge.html?view=feed`);
    await page.locator('[data-view=feed]').waitFor({ state: 'attached' });
    await page.evaluate(() => {
      window.__setOrg('A');
    });
    await page.locator('[data-org=A]').waitFor({ state: 'attached' });
    await page.evaluate(() => window.__setOrg('B'));
    await page.waitForFunction(() => window.__feedLog.includes('end B'));
    await page.evaluate(() => window.__setOrg(null));
    await page.waitForFunction(() => window.__feedLog.includes('stop'));
    assert.deepEqual(await page.evaluate(() => window.__feedLog), ['start A', 'end A', 'start B', 'end B', 'stop']);
    await page.close();
  });
});
