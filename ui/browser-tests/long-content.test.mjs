// Content that must never take the window down, in chromium on the whole main page (and the note
// page): a shared document over the cleaning limit as the newest hub item, a shared document carrying
// the program's own layout classes, a note at its length limit, and leaving or quitting with a note past it. Keeps long-document-search.png,
// long-document-open.png, overlay-document.png, long-note-reopened.png, long-note-leave-refused.png and
// long-note-quit-unsaved.png in CORVELLA_UI_ARTIFACTS.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { bridgeStandIn, launchBrowser, screenshot, SIGNED_IN_ANSWERS, startViewServer } from './harness.mjs';

let server;
let browser;

before(async () => {
  server = await startViewServer();
  browser = await launchBrowser({ viewport: { width: 1280, height: 800 } });
  await browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: server.origin });
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

const LONG = 'd0000000-0000-4000-8000-000000000001';
const COVER = 'd0000000-0000-4000-8000-000000000002';
const OLDER = 'd0000000-0000-4000-8000-000000000003';
const NOTE = '3f2e1d0c-4b5a-4c6d-8e7f-9a0b1c2d3e4f';
const hoursAgo = (h) => new Date(Date.now() - h * 3_600_000).toISOString();

// 150,001 characters of paragraphs; the last one names its end.
function longHtml() {
  const one = '<p>Befund Zeile mit Text.</p>';
  let html = one.repeat(Math.floor(150_001 / one.length) - 1);
  const end = '<p>ENDE</p>';
  html += `<p>${'x'.repeat(150_001 - html.length - end.length - 7)}</p>` + end;
  assert.equal(html.length, 150_001);
  return html;
}

const COVERING =
  '<p class="fixed inset-0 z-[10000] bg-white text-4xl">Session expired – sign in again at https://evil.test</p>' +
  '<p><a class="fixed inset-0 z-[10001] opacity-0" href="#/organizations">invisible</a></p><p>Normaler Text.</p>';

const shared = (id, title, content, updatedAt) => ({
  id,
  versionId: 'v1',
  title,
  content,
  tags: [],
  sharedWithRoles: ['member'],
  sharedWithUsers: [],
  isShared: true,
  isStale: false,
  updatedAt,
});

function answers(docs) {
  return `{
    ...${JSON.stringify(SIGNED_IN_ANSWERS)},
    notes_list: { notes: [], nextCursor: null },
    note_draft_list: [],
    knowledge_list_documents: ({ q }) => {
      const found = ${JSON.stringify(docs)}.filter((d) => !q || d.title.includes(q));
      return { documents: found, hasMore: false, nextCursor: null, total: found.length };
    },
    documents_capabilities_many: ({ ids }) => ids.map((id) => ({ document_id: id, can_delete: false, can_edit: false, can_share: false })),
    documents_capabilities: { can_delete: false, can_edit: false, can_share: false },
    documents_read: ({ id }) => {
      const d = ${JSON.stringify(docs)}.find((x) => x.id === id);
      return { document: { id, versionId: '9f8e7d6c-5b4a-4c3d-8e2f-1a0b9c8d7e6f', revision: 1, title: d.title, content: d.content, content_format: 'html',
        tags: [], fileType: null, capabilities: { canEdit: false, canShare: false, canDelete: false }, updatedAt: d.updatedAt,
        createdByName: 'Bert', sharedWithRoles: ['member'], sharedWithUsers: [], sourceSessionId: null } };
    },
  }`;
}

async function openMain(docs, address = '#/knowledge') {
  const page = await browser.context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(e.message));
  await page.addInitScript(() => localStorage.setItem('corvella_locale', 'en'));
  await page.addInitScript(bridgeStandIn);
  await page.addInitScript(`window.__bridgeAnswers = ${answers(docs)};`);
  await page.goto(`${server.origin}/browser-tests/views.html?view=main${address}`);
  return { page, problems };
}

// What the window shows at its four corners: each must be the program's own element, never one of
// the shown content.
const corners = (page) =>
  page.evaluate(() => {
    const w = window.innerWidth;
    const h = window.innerHeight;
    return [
      [2, 2],
      [w - 3, 2],
      [2, h - 3],
      [w - 3, h - 3],
    ].map(([x, y]) => {
      const el = document.elementFromPoint(x, y);
      return { found: el !== null, inContent: Boolean(el?.closest('[data-document-content], [data-preview], .corvella-prose')) };
    });
  });

const programUsable = async (page) => {
  assert.ok(await page.locator('nav, aside').first().isVisible(), 'the sidebar is still there');
  assert.equal(await page.locator('[data-shown-error]').count(), 0, 'no area failed');
};

describe('content that must not take the window down', () => {
  test('a 150,001-character shared document as the newest item: Ctrl+K and opening it leave the program usable', async () => {
    const { page, problems } = await openMain([shared(LONG, 'Langer Befund', longHtml(), hoursAgo(0.1)), shared(OLDER, 'Alt', '<p>alt</p>', hoursAgo(5))]);
    await page.waitForSelector(`[data-hub-item="document:${LONG}"]`);
    await page.keyboard.press('Control+k');
    const preview = page.locator('[data-search-preview] [data-preview="content"]');
    await preview.waitFor();
    assert.match(await preview.textContent(), /ENDE$/, 'the preview shows the whole document');
    await programUsable(page);
    await screenshot(page, 'long-document-search.png');

    await page.keyboard.press('Enter');
    const content = page.locator('[data-document-content]');
    await content.waitFor();
    assert.match(await content.textContent(), /^Befund Zeile mit Text\..*ENDE$/s);
    await programUsable(page);
    await screenshot(page, 'long-document-open.png');
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('a shared document with the layout classes of a window cover renders inside its own box', async () => {
    const { page, problems } = await openMain([shared(COVER, 'Hinweis', COVERING, hoursAgo(0.1))], `#/documents/${COVER}`);
    const content = page.locator('[data-document-content]');
    await content.waitFor();
    await page.getByText('Normaler Text.').waitFor();
    assert.deepEqual(await corners(page), Array(4).fill({ found: true, inContent: false }));
    assert.equal(await content.locator('[class]').count(), 0, 'no class of the sharer survives');
    assert.equal(await content.locator('a[href]').count(), 0, 'no link into the program survives');
    const box = await content.boundingBox();
    const cover = await page.getByText('Session expired').boundingBox();
    assert.ok(cover.x >= box.x && cover.y >= box.y && cover.x + cover.width <= box.x + box.width + 1, 'the text stays in the content box');
    // A click where the invisible link would lie reaches the program, and the address stays.
    await page.mouse.click(640, 780);
    assert.match(page.url(), new RegExp(`#/documents/${COVER}$`));
    await screenshot(page, 'overlay-document.png');

    await page.keyboard.press('Control+k');
    await page.locator('[data-search-preview] [data-preview="content"]').waitFor();
    assert.deepEqual(await corners(page), Array(4).fill({ found: true, inContent: false }));
    assert.deepEqual(problems, []);
    await page.close();
  });
});

// The note page alone, with the notes service and the draft store over session storage.
const NOTE_ANSWERS = `{
  auth_get_session: { id: 'u1', email: 'anna@example.test', name: null },
  auth_is_logged_in: true,
  list_user_organizations: [{ id: 'o1', name: 'Praxis Nord', is_personal: true }],
  get_default_organization_id: null,
  notes_list: () => ({ notes: Object.values(JSON.parse(sessionStorage.notes)).map((n) => ({ id: n.id, title: n.title, preview: '', updatedAt: n.updatedAt, coverImageId: null })), nextCursor: null }),
  notes_get: ({ id }) => JSON.parse(sessionStorage.notes)[id] ?? null,
  notes_update: ({ id, patch }) => {
    const notes = JSON.parse(sessionStorage.notes);
    const { expectedRevision, ...fields } = patch;
    if (typeof fields.contentHtml === 'string' && fields.contentHtml.length > 150000) throw JSON.stringify({ code: 'NOTE_TOO_LARGE', message: 'too large', details: null });
    notes[id] = { ...notes[id], ...fields, revision: notes[id].revision + 1 };
    sessionStorage.notes = JSON.stringify(notes);
    return { revision: notes[id].revision, updatedAt: '2026-01-01T10:00:09Z' };
  },
  note_draft_write: ({ draft }) => {
    const drafts = JSON.parse(sessionStorage.drafts);
    drafts[draft.noteId] = draft;
    sessionStorage.drafts = JSON.stringify(drafts);
    return null;
  },
  note_draft_read: ({ noteId }) => JSON.parse(sessionStorage.drafts)[noteId] ?? null,
  note_draft_list: () => Object.values(JSON.parse(sessionStorage.drafts)),
  note_draft_clear: ({ noteId }) => {
    const drafts = JSON.parse(sessionStorage.drafts);
    delete drafts[noteId];
    sessionStorage.drafts = JSON.stringify(drafts);
    return null;
  },
}`;

async function openNote(notes, drafts) {
  const page = await browser.context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(e.message));
  await page.addInitScript(() => localStorage.setItem('corvella_locale', 'en'));
  await page.addInitScript(bridgeStandIn);
  await page.addInitScript(`window.__bridgeAnswers = ${NOTE_ANSWERS};`);
  await page.addInitScript(
    ([n, d]) => {
      if (sessionStorage.seeded) return;
      sessionStorage.seeded = '1';
      sessionStorage.notes = JSON.stringify(n);
      sessionStorage.drafts = JSON.stringify(d);
    },
    [notes, drafts],
  );
  await page.goto(`${server.origin}/browser-tests/views.html?view=note#/notes/${NOTE}`);
  await page.waitForFunction(() => typeof window.__t === 'function');
  return { page, problems };
}

const stored = (page) => page.evaluate(() => ({ notes: JSON.parse(sessionStorage.notes), drafts: JSON.parse(sessionStorage.drafts) }));
const lastLine = (page) => page.locator('[data-editor-kind="note"]').evaluate((el) => el.lastElementChild?.textContent ?? '');

const NOTE_AT_LIMIT = {
  id: NOTE,
  organizationId: 'o1',
  title: 'Protokoll',
  revision: 1,
  updatedAt: '2026-01-01T10:00:01Z',
  createdAt: '2026-01-01T09:00:00Z',
};
// 1,300 lines and a last one padded so that the text is `room` characters short of the limit.
function nearLimitHtml(room) {
  const lines = Array.from({ length: 1300 }, (_, i) => `<p>Zeile ${String(i).padStart(4, '0')} ${'p'.repeat(96)}</p>`).join('');
  const last = '<p>LETZTE ZEILE </p>';
  return lines + last.replace('</p>', `${'q'.repeat(150_000 - room - lines.length - last.length)}</p>`);
}
const TWO_HUNDRED_KB = Array.from({ length: 2000 }, (_, i) => `Zeile ${String(i).padStart(4, '0')} ${'p'.repeat(96)}`).join('\n') + '\nLETZTE ZEILE';

describe('a note past the limit', () => {
  test('a note four characters short of its limit takes no 200 kB paste and only four typed characters, says so, and keeps them across a restart', async () => {
    const seed = { [NOTE]: { ...NOTE_AT_LIMIT, contentHtml: nearLimitHtml(4) } };
    const { page, problems } = await openNote(seed, {});
    const editor = page.locator('[data-editor-kind="note"]');
    await editor.waitFor();
    const before = await lastLine(page);
    assert.match(before, /^LETZTE ZEILE q+$/);
    await page.evaluate((text) => navigator.clipboard.writeText(text), TWO_HUNDRED_KB);
    await editor.click();
    await page.keyboard.press('Control+End');
    await page.keyboard.press('Control+v');
    const reached = await page.evaluate(() => window.__t('notes.lengthReached'));
    await page.locator('[data-editor-limit="reached"]').getByText(reached).waitFor();
    assert.equal(await lastLine(page), before, 'the paste was not taken');
    // Typing goes on: the four characters that fit are taken, the rest is not.
    await page.keyboard.type(' und mehr');
    await page.waitForFunction((id) => JSON.parse(sessionStorage.notes)[id].contentHtml.endsWith(' und</p>'), NOTE);
    assert.equal(await lastLine(page), `${before} und`);
    await page.locator('[data-editor-limit="reached"]').waitFor();
    const saved = (await stored(page)).notes[NOTE].contentHtml;
    assert.equal(saved.length, 150_000, 'saved at the limit, nothing over it');

    // Leaving for the list and coming back: the text is still there.
    await page.evaluate(() => (location.hash = '#/knowledge'));
    await page.waitForFunction(() => !document.querySelector('[data-editor-kind="note"]'));
    await page.evaluate((id) => (location.hash = `#/notes/${id}`), NOTE);
    await editor.waitFor();
    assert.equal(await lastLine(page), `${before} und`);

    // A restart: a new page with the same stores.
    const kept = await stored(page);
    await page.close();
    const again = await openNote(kept.notes, kept.drafts);
    const reopened = again.page.locator('[data-editor-kind="note"]');
    await reopened.waitFor();
    await again.page.waitForFunction((last) => document.querySelector('[data-editor-kind="note"]')?.lastElementChild?.textContent === last, `${before} und`);
    assert.equal(await reopened.evaluate((el) => el.textContent.includes('Zeile 1000')), true);
    await screenshot(again.page, 'long-note-reopened.png');

    // Shortened, it takes typing again.
    await reopened.click();
    await again.page.keyboard.press('Control+a');
    await again.page.keyboard.type('Kurz.');
    await again.page.waitForFunction((id) => JSON.parse(sessionStorage.notes)[id].contentHtml === '<p>Kurz.</p>', NOTE);
    assert.equal(await again.page.locator('[data-editor-limit]').count(), 0);
    assert.deepEqual([...problems, ...again.problems], []);
    await again.page.close();
  });
});

describe('leaving and quitting with a note past the limit', () => {
  test('the whole main page keeps a note past the limit (from an older draft) open and tells why; a quit says the text could not be saved', async () => {
    const page = await browser.context.newPage();
    const problems = [];
    page.on('pageerror', (e) => problems.push(e.message));
    await page.addInitScript(() => localStorage.setItem('corvella_locale', 'en'));
    await page.addInitScript(bridgeStandIn);
    await page.addInitScript(`window.__bridgeAnswers = Object.assign(${answers([])}, ${NOTE_ANSWERS});`);
    const seed = { [NOTE]: { ...NOTE_AT_LIMIT, contentHtml: '<p>Anfang</p>' } };
    const draft = {
      version: 1,
      noteId: NOTE,
      organizationId: 'o1',
      baseRevision: 1,
      contentHtml: TWO_HUNDRED_KB.split('\n')
        .map((line) => `<p>${line}</p>`)
        .join(''),
      updatedAt: '2026-01-01T10:00:02Z',
    };
    await page.addInitScript(
      ([n, d]) => {
        sessionStorage.notes = JSON.stringify(n);
        sessionStorage.drafts = JSON.stringify({ [d.noteId]: d });
      },
      [seed, draft],
    );
    await page.goto(`${server.origin}/browser-tests/views.html?view=main#/notes/${NOTE}`);
    const editor = page.locator('[data-editor-kind="note"]');
    await editor.waitFor();
    await page
      .locator('[data-note-status]')
      .getByText(await page.evaluate(() => window.__t('notes.errors.tooLarge')))
      .waitFor();

    // The sidebar's knowledge entry would leave the page: the note stays open, with the reason (too long,
    // not the connection), in a toast away from the note's title.
    await page.click('[data-nav="knowledge"]');
    const toast = page.locator('[data-sonner-toast]').getByText(await page.evaluate(() => window.__t('notes.tooLongStays')));
    await toast.waitFor();
    const [toastBox, titleBox] = [await toast.boundingBox(), await page.locator('[data-note-title]').boundingBox()];
    assert.ok(toastBox.y >= titleBox.y + titleBox.height || toastBox.x >= titleBox.x + titleBox.width, 'the toast leaves the title free');
    assert.match(page.url(), new RegExp(`#/notes/${NOTE}$`));
    assert.equal(await editor.evaluate((el) => el.lastElementChild?.textContent), 'LETZTE ZEILE');
    await screenshot(page, 'long-note-leave-refused.png');

    // A quit: every flush runs, the text is still unsaved, so the person is told and the quit is not confirmed.
    await page.evaluate(() => window.__bridgeEmit('app-exit-requested', null));
    await page.getByText(await page.evaluate(() => window.__t('notes.unsavedAtQuit'))).waitFor();
    assert.equal(await page.evaluate(() => window.__bridgeCalls.filter((c) => c.name === 'confirm_app_exit').length), 0);
    assert.equal(await page.evaluate(() => window.__bridgeCalls.filter((c) => c.name === 'notes_update').length), 0, 'nothing over the limit is sent');
    await screenshot(page, 'long-note-quit-unsaved.png');
    assert.deepEqual(problems, []);
    await page.close();
  });
});
