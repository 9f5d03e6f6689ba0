// The rich-text editor in chromium, mounted alone by browser-tests/editor.html with the scripted
// bridge: the toolbar and its overflow, tables with their handles and column resize, and images
// (paste → prepare → PUT to the storage → uploaded → polling → live; refusals; a kept file resuming
// after a reload; the sign-out check counting it). The storage and the image host are played by
// routes of the page; screenshots go to $CORVELLA_UI_ARTIFACTS.

import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { after, before, describe, test } from 'node:test';
import { bridgeStandIn, launchBrowser, screenshot, startViewServer } from './harness.mjs';

let server;
let browser;

before(async () => {
  server = await startViewServer({ entry: 'editor' });
  browser = await launchBrowser({ viewport: { width: 1200, height: 700 } });
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

const STORAGE = 'http://storage.test';
const CDN = 'https://cdn.test';
const ANON_KEY = 'anon-key-1';

// The image routes of the platform, played in the page: `images` maps an id to the statuses its reads
// answer in turn (the last one repeats); `signedUrl` is what a prepare answers.
function imageAnswers({ signedUrl = `${STORAGE}/storage/v1/object/upload/sign/images/x?token=t` } = {}) {
  return `{
    images_storage: { supabaseUrl: '${STORAGE}', anonKey: '${ANON_KEY}' },
    images_request: ({ method, path, body }) => {
      const reads = (window.__imageReads = window.__imageReads || {});
      if (method === 'POST' && path === 'images') return { status: 201, body: { upload: { signedUrl: '${signedUrl}' } } };
      const uploaded = /^images\\/([0-9a-f-]+)\\/uploaded$/.exec(path);
      if (uploaded) return { status: 202, body: { status: 'processing' } };
      const read = /^images\\/([0-9a-f-]+)$/.exec(path);
      if (read) {
        const n = (reads[read[1]] = (reads[read[1]] || 0) + 1);
        if (n === 1) return { status: 200, body: { status: 'processing' } };
        return { status: 200, body: { status: 'live', url: '${CDN}/' + read[1] + '.png', width: 40, height: 30 } };
      }
      return { status: 404, body: { error: 'not_found' } };
    },
  }`;
}

// A 40 × 30 PNG, drawn by the page itself.
const PNG_SOURCE = `(() => { const c = document.createElement('canvas'); c.width = 40; c.height = 30;
  const g = c.getContext('2d'); g.fillStyle = '#2563eb'; g.fillRect(0, 0, 40, 30);
  return new Promise((r) => c.toBlob((b) => b.arrayBuffer().then((a) => r(Array.from(new Uint8Array(a)))), 'image/png')); })()`;

async function open({ kind = 'note', width = 900, answers = imageAnswers(), routes = true, html = null, cdn = null } = {}) {
  const page = await browser.context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(e.message));
  await page.addInitScript(bridgeStandIn);
  // The text the editor opens with (what the item's last save stored).
  if (html !== null) await page.addInitScript((h) => sessionStorage.getItem('editor-harness-html') ?? sessionStorage.setItem('editor-harness-html', h), html);
  await page.addInitScript(`window.__bridgeAnswers = ${answers};`);
  const puts = [];
  const elsewhere = [];
  if (routes) {
    const cors = { 'access-control-allow-origin': '*', 'access-control-allow-methods': 'PUT', 'access-control-allow-headers': '*' };
    await page.route(`${STORAGE}/**`, async (route) => {
      const request = route.request();
      if (request.method() === 'OPTIONS') return route.fulfill({ status: 204, headers: cors });
      const eventsBefore = await page.evaluate(() => window.__events.slice());
      puts.push({ method: request.method(), url: request.url(), headers: request.headers(), bytes: request.postDataBuffer()?.length ?? 0, eventsBefore });
      if (page.__holdPuts) return; // left unanswered: the upload is still under way
      return route.fulfill({ status: 200, headers: cors, body: '{}' });
    });
    await page.route('http://elsewhere.test/**', (route) => {
      elsewhere.push(route.request().url());
      return route.fulfill({ status: 200, headers: { 'access-control-allow-origin': '*' }, body: '{}' });
    });
    const png = Buffer.from(await pngBytes(page));
    await page.route(`${CDN}/**`, (route) => {
      const body = cdn ? cdn(route.request().url(), png) : png;
      return route.fulfill({ status: 200, contentType: 'image/png', headers: { 'access-control-allow-origin': '*' }, body });
    });
  }
  await page.goto(`${server.origin}/browser-tests/editor.html?kind=${kind}&width=${width}`);
  await page.waitForSelector('[data-editor-toolbar]');
  return { page, puts, elsewhere, problems };
}

let pngCache;
async function pngBytes(page) {
  if (pngCache) return pngCache;
  await page.goto('about:blank');
  pngCache = await page.evaluate(PNG_SOURCE);
  return pngCache;
}

const text = (page, key, values) => page.evaluate(([k, v]) => window.__t(k, v), [key, values]);
const imageCalls = (page) =>
  page.evaluate(() =>
    window.__bridgeCalls.filter((c) => c.name === 'images_request').map((c) => ({ ...c.args, body: c.args.body && JSON.parse(c.args.body) })),
  );

// Each visible control is the element at its own centre (nothing covers it).
async function hitTest(page, selector) {
  const misses = await page.$$eval(selector, (els) =>
    els
      .filter((el) => el.getBoundingClientRect().width > 0)
      .filter((el) => {
        const r = el.getBoundingClientRect();
        const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        return !(hit === el || el.contains(hit));
      })
      .map((el) => el.getAttribute('aria-label') ?? el.outerHTML.slice(0, 60)),
  );
  assert.deepEqual(misses, []);
}

async function pasteImage(page, { name = 'photo.png', type = 'image/png', size = null } = {}) {
  await page.click('.ProseMirror p');
  await page.evaluate(
    async ([src, n, ty, sz]) => {
      const bytes = sz ? new Uint8Array(sz) : new Uint8Array(await eval(src));
      const dt = new DataTransfer();
      dt.items.add(new File([bytes], n, { type: ty }));
      document.querySelector('.ProseMirror').dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
    },
    [PNG_SOURCE, name, type, size],
  );
}

describe('the toolbar', () => {
  test('keeps its order and moves what does not fit into "More formatting" at three widths', async () => {
    const { page, problems } = await open({ kind: 'document', width: 1100 });
    const row = async () => page.$$eval('[data-editor-toolbar] > [data-toolbar-item]', (els) => els.map((e) => e.dataset.toolbarItem));
    const more = await text(page, 'notes.toolbar.more');
    const all = await row();
    assert.deepEqual(
      all.filter((k) => !/^d\d$/.test(k)),
      [
        'new',
        'undo',
        'redo',
        'style',
        'bold',
        'italic',
        'underline',
        'strike',
        'textColor',
        'highlightColor',
        'bulletList',
        'orderedList',
        'quote',
        'table',
        'code',
        'codeBlock',
        'clearFormatting',
        'share',
        'delete',
      ],
    );
    assert.equal(await page.$('[data-toolbar-more]'), null);
    const widths = await page.$$eval('[data-toolbar-item="bold"], [data-toolbar-item="style"], [data-toolbar-item="d1"]', (els) =>
      els.map((e) => e.getBoundingClientRect().width),
    );
    assert.deepEqual(widths, [9, 128, 32]);
    await screenshot(page, 'editor-toolbar-1100.png');

    for (const width of [640, 360]) {
      await page.evaluate((w) => window.__setWidth(w), width);
      await page.waitForFunction((w) => document.querySelector('[data-editor-toolbar]').clientWidth <= w, width);
      await page.waitForSelector('[data-toolbar-more]');
      const shown = await row();
      assert.ok(shown.length < all.length, `${width}: fewer items`);
      assert.deepEqual(shown, all.slice(0, shown.length), `${width}: the first items in order`);
      assert.ok(!/^d\d$/.test(shown.at(-1)), `${width}: the row does not end in a divider`);
      const box = await page.$eval('[data-editor-toolbar]', (el) => {
        const r = el.getBoundingClientRect();
        const last = [...el.children].map((c) => c.getBoundingClientRect().right);
        return { right: r.right, furthest: Math.max(...last) };
      });
      assert.ok(box.furthest <= box.right + 0.5, `${width}: nothing spills out of the row`);
      assert.ok(await page.isVisible('[data-editor-attach]'), `${width}: the pinned area stays`);
      await hitTest(page, '[data-editor-toolbar] button');
      await page.click(`[aria-label="${more}"]`);
      await page.waitForSelector(`[data-menu="${more}"]`);
      const inMenu = await page.$$eval(`[data-menu="${more}"] [data-toolbar-item]`, (els) => els.map((e) => e.dataset.toolbarItem));
      const entries = await page.$$eval(`[data-menu="${more}"] > [data-menu-entry]`, (els) => els.map((e) => e.textContent));
      assert.deepEqual(entries, ['Share', 'Delete'], `${width}: trailing controls listed apart`);
      assert.deepEqual(
        [...shown, ...inMenu].filter((k) => !/^d\d$/.test(k)),
        all.filter((k) => !/^d\d$/.test(k) && k !== 'share' && k !== 'delete'),
      );
      await screenshot(page, `editor-toolbar-${width}-more.png`);
      await page.click(`[data-menu="${more}"] [data-menu-entry="Share"]`);
      assert.ok((await page.evaluate(() => window.__events)).includes('share'));
    }
    assert.deepEqual(problems, []);
    await page.close();
  });
});

const tableShape = (page) =>
  page.evaluate(() => {
    const rows = [...document.querySelectorAll('.ProseMirror table tr')];
    return { rows: rows.length, cols: rows[0]?.children.length ?? 0, header: rows[0]?.querySelectorAll('th').length ?? 0 };
  });
const blocks = (page) => page.evaluate(() => window.__editor.state.doc.content.content.map((n) => n.type.name));

async function tableMenu(page, entry) {
  const menu = await text(page, 'notes.toolbar.table.menu');
  await page.click(`[data-editor-toolbar] [aria-label="${menu}"]`);
  const item = page.locator(`[data-menu="${menu}"] [role="menuitem"]`, { hasText: entry });
  return item;
}

describe('tables', () => {
  test('insert 3 × 3, the row and column commands, moving, the handles and Backspace on whole rows and columns', async () => {
    const { page, problems } = await open({ kind: 'note' });
    const label = (key) => text(page, `notes.toolbar.table.${key}`);
    await page.click('.ProseMirror p');
    await (await tableMenu(page, await label('insert'))).click();
    assert.deepEqual(await tableShape(page), { rows: 3, cols: 3, header: 3 });
    assert.match(await page.$eval('[data-html]', (e) => e.textContent), /<table[^>]*>.*<tbody>/);

    const insert = await tableMenu(page, await label('insert'));
    assert.equal(await insert.isDisabled(), true, 'not offered inside a table');
    await page.keyboard.press('Escape');
    await page.click('.ProseMirror td');
    const run = async (key) => (await tableMenu(page, await label(key))).click();
    await run('addRowAfter');
    assert.deepEqual(await tableShape(page), { rows: 4, cols: 3, header: 3 });
    await run('addColumnAfter');
    assert.deepEqual(await tableShape(page), { rows: 4, cols: 4, header: 4 });
    await run('deleteRow');
    await run('deleteColumn');
    assert.deepEqual(await tableShape(page), { rows: 3, cols: 3, header: 3 });

    const before = await blocks(page);
    const at = before.indexOf('table');
    assert.ok(at > 0, 'a block stands before the table');
    await page.click('.ProseMirror td');
    await run('moveUp');
    assert.equal((await blocks(page)).indexOf('table'), at - 1);
    assert.equal(await page.evaluate(() => window.__editor.state.selection.node?.type.name), 'table', 'the moved table is selected');
    assert.equal(await (await tableMenu(page, await label('moveUp'))).isDisabled(), true, 'nothing before it any more');
    await page.keyboard.press('Escape');
    await run('moveDown');
    assert.deepEqual(await blocks(page), before);

    // The handles of the table under the pointer.
    await page.hover('.ProseMirror td');
    await page.waitForSelector('[data-table-handles]');
    const handles = await page.$$eval('[data-table-handle]', (els) => els.map((e) => e.dataset.tableHandle));
    assert.deepEqual(handles.sort(), ['actions', 'add-column', 'add-row', 'column', 'column', 'column', 'move', 'row', 'row', 'row']);
    await screenshot(page, 'editor-table-handles.png');
    await hitTest(page, '[data-table-handle] , [data-table-handle="actions"] button');
    await page.click(`[aria-label="${await label('addColumn')}"]`);
    await page.click(`[aria-label="${await label('addRow')}"]`);
    assert.deepEqual(await tableShape(page), { rows: 4, cols: 4, header: 4 });
    await page.click(`[aria-label="${await label('actions')}"]`);
    const actions = await page.$$eval(`[data-menu="${await label('actions')}"] [role="menuitem"]`, (els) => els.length);
    assert.equal(actions, 9);
    await page.keyboard.press('Escape');
    await page.mouse.click(5, 650);

    // A whole column, then a whole row, goes with Backspace; the table goes with the move handle's
    // selection.
    await page.hover('.ProseMirror td');
    await page.locator('[data-table-handle="column"]').nth(1).click();
    assert.equal(await page.evaluate(() => window.__editor.state.selection.isColSelection?.()), true);
    await page.keyboard.press('Backspace');
    assert.deepEqual(await tableShape(page), { rows: 4, cols: 3, header: 3 });
    await page.hover('.ProseMirror td');
    await page.locator('[data-table-handle="row"]').nth(2).click();
    await page.keyboard.press('Delete');
    assert.deepEqual(await tableShape(page), { rows: 3, cols: 3, header: 3 });

    // Column resize: the 6 px handle at a cell's right edge; never narrower than 40 px.
    const cell = await page.$eval('.ProseMirror tr:nth-child(2) td', (e) => {
      const r = e.getBoundingClientRect();
      return { x: r.right - 2, y: r.top + r.height / 2 };
    });
    await page.mouse.move(cell.x, cell.y);
    await page.waitForSelector('.ProseMirror.resize-cursor');
    await page.mouse.down();
    await page.mouse.move(cell.x + 120, cell.y, { steps: 5 });
    await page.mouse.up();
    const wide = await page.$eval('[data-html]', (e) => /colwidth="(\d+)"/.exec(e.textContent)?.[1]);
    assert.ok(Number(wide) > 100, `widened to ${wide}`);
    await screenshot(page, 'editor-table-resized.png');
    const edge = await page.$eval('.ProseMirror tr:nth-child(2) td', (e) => {
      const r = e.getBoundingClientRect();
      return { x: r.right - 2, y: r.top + r.height / 2 };
    });
    await page.mouse.move(edge.x, edge.y);
    await page.waitForSelector('.ProseMirror.resize-cursor');
    await page.mouse.down();
    await page.mouse.move(edge.x - 600, edge.y, { steps: 5 });
    await page.mouse.up();
    assert.equal(await page.$eval('[data-html]', (e) => /colwidth="(\d+)"/.exec(e.textContent)?.[1]), '40');

    await page.hover('.ProseMirror td');
    await page.focus('[data-table-handle="move"]');
    await page.keyboard.press('Enter');
    assert.equal(await page.evaluate(() => window.__editor.state.selection.node?.type.name), 'table');
    await page.keyboard.press('Backspace');
    assert.equal(await page.$('.ProseMirror table'), null);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('the move handle drags the table to the gap between blocks', async () => {
    const { page } = await open({ kind: 'document' });
    await page.click('.ProseMirror p');
    await (await tableMenu(page, await text(page, 'notes.toolbar.table.insert'))).click();
    const before = await blocks(page);
    await page.hover('.ProseMirror td');
    // Dropped past the end of the last line: the gap after it.
    const box = await page.$eval('.ProseMirror > p:last-of-type', (e) => e.getBoundingClientRect().toJSON());
    await page.dragAndDrop('[data-table-handle="move"]', '.ProseMirror > p:last-of-type', { targetPosition: { x: box.width - 5, y: box.height - 2 } });
    const after = await blocks(page);
    assert.deepEqual(after.slice(0, 3), ['paragraph', 'paragraph', 'table'], `moved from ${before}`);
    assert.equal(after.filter((b) => b === 'table').length, 1);
    assert.equal(await page.evaluate(() => window.__editor.state.selection.node?.type.name), 'table');
    await page.close();
  });
});

describe('editor behaviours', () => {
  test('the colour menus set the palette colours on the selection as spans, clear formatting removes them', async () => {
    const { page } = await open({ kind: 'note' });
    const pick = async (menuKey, colorKey) => {
      const menu = await text(page, `notes.toolbar.${menuKey}`);
      await page.click(`[data-editor-toolbar] [aria-label="${menu}"]`);
      await page.click(`[data-menu="${menu}"] [role="menuitem"]:has-text("${await text(page, colorKey)}")`);
    };
    await page.dblclick('.ProseMirror p');
    await pick('textColor', 'notes.toolbar.colors.red');
    await pick('highlightColor', 'notes.toolbar.colors.yellow');
    const html = () => page.$eval('[data-html]', (e) => e.textContent);
    assert.match(await html(), /<span style="background-color: #fef08a"><span style="color: #dc2626">\w+<\/span><\/span>/);
    const bar = await page.$eval(`[aria-label="${await text(page, 'notes.toolbar.textColor')}"] [data-color-bar]`, (e) => getComputedStyle(e).backgroundColor);
    assert.equal(bar, 'rgb(220, 38, 38)');
    await screenshot(page, 'editor-colours.png');
    await page.click(`[aria-label="${await text(page, 'notes.toolbar.clearFormatting')}"]`);
    assert.doesNotMatch(await html(), /span/);
    await page.close();
  });

  test('Arrow-Up on the first line goes to the title; undo puts the caret where the text changed', async () => {
    const { page } = await open({ kind: 'note' });
    await page.click('.ProseMirror p:last-of-type');
    await page.keyboard.press('End');
    await page.keyboard.type(' added');
    await page.keyboard.press('Control+Home');
    await page.keyboard.press('ControlOrMeta+z');
    const caret = await page.evaluate(() => {
      const { state } = window.__editor;
      return { at: state.selection.from, size: state.doc.content.size, text: state.doc.textContent };
    });
    assert.doesNotMatch(caret.text, /added/);
    assert.ok(caret.at > caret.size / 2, `caret at ${caret.at} of ${caret.size}, in the second line`);
    await page.keyboard.press('Control+Home');
    await page.keyboard.press('ArrowUp');
    assert.equal(await page.evaluate(() => document.activeElement?.hasAttribute('data-title')), true);
    await page.close();
  });
});

describe('images', () => {
  test('a pasted image: prepare, the editor saved, PUT to the storage with its three headers, uploaded, polling, live', async () => {
    const { page, puts, problems } = await open({ kind: 'note' });
    await pasteImage(page);
    await page.waitForSelector('[data-editor-image][data-state="live"] img[src^="data:image/png"]');
    const calls = await imageCalls(page);
    const id = calls[0].body.id;
    assert.match(id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    const png = Buffer.from(pngCache);
    assert.deepEqual(calls[0], {
      method: 'POST',
      path: 'images',
      body: {
        id,
        container: { kind: 'note', id: '6d1c2b3a-4e5f-4a6b-8c7d-9e0f1a2b3c4d' },
        fileName: 'photo.png',
        mime: 'image/png',
        bytes: png.length,
        sha256: createHash('sha256').update(png).digest('hex'),
      },
    });
    // Two reads of the polling (processing, live), then the node's own read for showing.
    assert.deepEqual(
      calls.slice(1).map((c) => `${c.method} ${c.path}`),
      [`POST images/${id}/uploaded`, `GET images/${id}`, `GET images/${id}`, `GET images/${id}`],
    );
    assert.equal(puts.length, 1);
    assert.equal(puts[0].method, 'PUT');
    assert.equal(puts[0].bytes, png.length);
    assert.equal(puts[0].headers['content-type'], 'application/octet-stream');
    assert.equal(puts[0].headers['x-upsert'], 'false');
    assert.equal(puts[0].headers.apikey, ANON_KEY);
    assert.deepEqual(puts[0].eventsBefore, ['ready', 'saved'], 'the editor was saved before the bytes went up');
    assert.match(await page.$eval('[data-html]', (e) => e.textContent), new RegExp(`<img data-image-id="${id}" width="40" height="30"`));
    assert.equal(await page.evaluate(() => window.__pending()), false);

    // Selected, the live image has its resize handle; dragging sets the width, the height follows.
    await page.click('[data-editor-image] img');
    const handle = await page.waitForSelector(`[aria-label="${await text(page, 'editorImages.resize')}"]`);
    const box = await handle.boundingBox();
    await page.mouse.move(box.x + 6, box.y + 6);
    await page.mouse.down();
    await page.mouse.move(box.x + 206, box.y + 6, { steps: 4 });
    await page.mouse.up();
    assert.match(await page.$eval('[data-html]', (e) => e.textContent), /width="240" height="180"/);
    await screenshot(page, 'editor-image-live.png');
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('a 60 MB image is refused as too large before any image request, and its node goes', async () => {
    const { page, puts } = await open({ kind: 'document' });
    await pasteImage(page, { name: 'huge.png', size: 60_000_000 });
    const refusal = await text(page, 'editorImages.refusal.tooLarge', { name: 'huge.png' });
    await page.waitForSelector(`[data-sonner-toast]:has-text("${refusal}")`);
    await page.waitForFunction(() => !document.querySelector('[data-editor-image]'));
    assert.deepEqual(await imageCalls(page), []);
    assert.deepEqual(puts, []);
    assert.ok((await page.evaluate(() => window.__events)).includes('refused:too_large'));
    await screenshot(page, 'editor-image-too-large.png');
    await page.close();
  });

  test('the attach button offers the image types and adds what is picked', async () => {
    const { page, puts } = await open({ kind: 'note' });
    const input = await page.$('[data-editor-attach] + input[type="file"]');
    assert.equal(await input.getAttribute('accept'), 'image/jpeg,image/png,image/webp,image/gif,image/heic,image/heif,.jpg,.jpeg,.png,.webp,.gif,.heic,.heif');
    await page.click('.ProseMirror p');
    await input.setInputFiles({ name: 'picked.png', mimeType: 'image/png', buffer: Buffer.from(pngCache) });
    await page.waitForSelector('[data-editor-image][data-state="live"]');
    assert.equal((await imageCalls(page))[0].body.fileName, 'picked.png');
    assert.equal(puts.length, 1);
    await page.close();
  });

  test('an upload address on another host is refused without a request', async () => {
    const { page, puts, elsewhere } = await open({
      kind: 'note',
      answers: imageAnswers({ signedUrl: 'http://elsewhere.test/storage/v1/object/upload/sign/x' }),
    });
    await pasteImage(page, { name: 'cat.png' });
    const refusal = await text(page, 'editorImages.refusal.failed', { name: 'cat.png' });
    await page.waitForSelector(`[data-sonner-toast]:has-text("${refusal}")`);
    await page.waitForFunction(() => !document.querySelector('[data-editor-image]'));
    assert.deepEqual(elsewhere, []);
    assert.deepEqual(puts, []);
    assert.deepEqual(
      (await imageCalls(page)).map((c) => c.path),
      ['images'],
      'no "uploaded" either',
    );
    await page.close();
  });

  test('a kept file counts in the sign-out check and resumes after a reload', async () => {
    const { page, puts } = await open({ kind: 'note' });
    page.__holdPuts = true;
    await pasteImage(page, { name: 'kept.png' });
    await page.waitForFunction(() => window.__bridgeCalls.some((c) => c.name === 'images_request'));
    await waitFor(() => puts.length === 1);
    const id = (await imageCalls(page))[0].body.id;
    assert.equal(await page.evaluate(() => window.__pending()), true);
    await page.waitForSelector(`[data-editor-image="${id}"][data-state="uploading"]`);

    // The sign-out check warns of the one image still on its way.
    await page.evaluate(() => window.__signOut());
    await page.waitForSelector('[data-sign-out="unsent"]');
    assert.equal(await page.$eval('[data-sign-out="unsent"] p', (e) => e.textContent), await text(page, 'editorImages.signOut.one'));
    await screenshot(page, 'editor-sign-out-one-image.png');
    await page.click(`[data-sign-out] button:has-text("${await text(page, 'notes.signOut.stay')}")`);

    // Reloaded: the saved text holds the node, the kept file is uploaded again with the same id.
    page.__holdPuts = false;
    await page.reload();
    await page.waitForSelector(`[data-editor-image="${id}"][data-state="live"]`);
    const prepared = (await imageCalls(page)).filter((c) => c.method === 'POST' && c.path === 'images');
    assert.equal(prepared.length, 1);
    assert.equal(prepared[0].body.id, id);
    assert.equal(prepared[0].body.fileName, 'kept.png');
    assert.equal(puts.length, 2);
    assert.equal(puts[1].bytes, Buffer.from(pngCache).length);
    // Once processing, the kept file is forgotten: nothing is left to warn of.
    await page.evaluate(() => window.__signOut());
    await page.waitForFunction(() => window.__events.includes('logout'));
    await page.close();
  });
});

async function waitFor(condition, ms = 10_000) {
  const end = Date.now() + ms;
  while (!condition()) {
    if (Date.now() > end) throw new Error('condition not met in time');
    await new Promise((r) => setTimeout(r, 20));
  }
}

describe('images shown and dropped', () => {
  const LIVE = 'a1b2c3d4-0000-4000-8000-000000000001';
  const GONE = 'a1b2c3d4-0000-4000-8000-000000000002';
  const REFUSED = 'a1b2c3d4-0000-4000-8000-000000000003';
  const BROKEN = 'a1b2c3d4-0000-4000-8000-000000000004';
  const SHOWING = `{
    images_storage: { supabaseUrl: '${STORAGE}', anonKey: '${ANON_KEY}' },
    images_request: ({ method, path }) => {
      const id = path.split('/')[1];
      if (id === '${GONE}') return { status: 404, body: { error: 'not_found' } };
      if (id === '${REFUSED}') return { status: 200, body: { status: 'refused', refusal: 'not_an_image' } };
      return { status: 200, body: { status: 'live', url: '${CDN}/' + id + '.png', width: 40, height: 30 } };
    },
  }`;

  test('a stored image is shown live, gone, not added (with "Remove"), and re-resolved once when it fails to load', async () => {
    const html = [LIVE, GONE, REFUSED, BROKEN].map((id) => `<img data-image-id="${id}" width="40" height="30">`).join('') + '<p>after</p>';
    const { page } = await open({ kind: 'document', answers: SHOWING, html, cdn: (url, png) => (url.includes(BROKEN) ? Buffer.from('not an image') : png) });
    await page.waitForSelector(`[data-editor-image="${LIVE}"][data-state="live"] img`);
    assert.equal(await page.$eval(`[data-editor-image="${GONE}"]`, (e) => e.textContent), await text(page, 'editorImages.gone'));
    const refused = await page.waitForSelector(`[data-editor-image="${REFUSED}"][data-state="refused"]`);
    assert.match(await refused.textContent(), new RegExp(await text(page, 'editorImages.failed')));
    await page.waitForSelector(`[data-editor-image="${BROKEN}"][data-state="stalled"]`);
    // As often as the live one (a development page mounts twice), and once more after the load failed.
    const reads = (id) => imageCalls(page).then((calls) => calls.filter((c) => c.path === `images/${id}`).length);
    assert.equal(await reads(BROKEN), (await reads(LIVE)) + 1);
    await screenshot(page, 'editor-images-shown.png');
    await page.click(`[data-editor-image="${REFUSED}"] button:has-text("${await text(page, 'editorImages.remove')}")`);
    await page.waitForFunction((id) => !document.querySelector(`[data-editor-image="${id}"]`), REFUSED);
    assert.doesNotMatch(await page.$eval('[data-html]', (e) => e.textContent), new RegExp(REFUSED));

    // Dragging an image shows the 4 px drop line at the gap where it lands.
    const from = await page.$eval(`[data-editor-image="${LIVE}"] img`, (e) => e.getBoundingClientRect().toJSON());
    const to = await page.$eval('.ProseMirror > p', (e) => e.getBoundingClientRect().toJSON());
    await page.click(`[data-editor-image="${LIVE}"] img`);
    await page.mouse.move(from.x + 10, from.y + 10);
    await page.mouse.down();
    await page.mouse.move(from.x + 30, from.y + 30, { steps: 3 });
    await page.mouse.move(to.x + 40, to.bottom - 2, { steps: 5 });
    const line = await page.waitForSelector('.documentDropLine');
    assert.equal((await line.boundingBox()).height, 4);
    await screenshot(page, 'editor-drop-line.png');
    await page.mouse.up();
    await page.close();
  });

  test('files dropped from the desktop: the drop area, images read by path, other files refused one by one', async () => {
    const answers = imageAnswers().replace(/^\{/, `{ 'plugin:fs|read_file': () => window.__png, `);
    const { page, puts } = await open({ kind: 'note', answers });
    await page.evaluate(async (src) => (window.__png = await eval(src)), PNG_SOURCE);
    await page.waitForFunction(() => window.__bridgeCalls.some((c) => c.name === 'event:listen' && c.args.event === 'file-drop'));
    await page.evaluate(() => window.__bridgeEmit('file-drag-enter', { paths: ['/home/anna/photo.png'] }));
    await page.waitForSelector(`[data-editor-drop-area]:has-text("${await text(page, 'fileDrop.title')}")`);
    await screenshot(page, 'editor-native-drop-area.png');
    const at = await page.$eval('.ProseMirror p', (e) => e.getBoundingClientRect().toJSON());
    await page.evaluate(
      ([x, y]) => window.__bridgeEmit('file-drop', { paths: ['/home/anna/photo.png', '/home/anna/report.pdf'], position: { x, y } }),
      [at.right - 5, at.bottom - 2],
    );
    assert.equal(await page.$('[data-editor-drop-area]'), null);
    const refusal = await text(page, 'editorImages.refusal.unsupportedType', { name: 'report.pdf' });
    await page.waitForSelector(`[data-sonner-toast]:has-text("${refusal}")`);
    await page.waitForSelector('[data-editor-image][data-state="live"]');
    const reads = await page.evaluate(() => window.__bridgeCalls.filter((c) => c.name === 'plugin:fs|read_file').map((c) => c.args.path));
    assert.deepEqual(reads, ['/home/anna/photo.png']);
    const prepare = (await imageCalls(page))[0];
    assert.equal(prepare.body.fileName, 'photo.png');
    assert.equal(prepare.body.mime, 'image/png', 'the type read from the extension');
    assert.equal(puts.length, 1);
    assert.deepEqual(await blocks(page), ['paragraph', 'editorImage', 'paragraph']);
    await page.close();
  });
});

describe('accessibility', () => {
  test('axe-core finds nothing serious in the editor with a table, its handles and an open menu', async () => {
    const { page } = await open({ kind: 'document' });
    await page.click('.ProseMirror p');
    await (await tableMenu(page, await text(page, 'notes.toolbar.table.insert'))).click();
    await page.evaluate(() => window.__setWidth(640));
    await page.waitForSelector('[data-toolbar-more]');
    await page.hover('.ProseMirror td');
    await page.waitForSelector('[data-table-handles]');
    await page.click(`[aria-label="${await text(page, 'notes.toolbar.more')}"]`);
    await page.evaluate(readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8'));
    const findings = await page.evaluate(async () => {
      const result = await window.axe.run(document, { resultTypes: ['violations'] });
      return result.violations
        .filter((v) => v.impact === 'serious' || v.impact === 'critical')
        .map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
    });
    assert.deepEqual(findings, []);
    await page.close();
  });
});
