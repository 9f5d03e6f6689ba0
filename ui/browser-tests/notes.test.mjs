// Note saving in chromium: the plain note page over the notes provider, mounted alone by the views'
// test entry with the scripted bridge. The bridge's notes service and draft store keep their state in
// the page's session storage, so that a reload finds what the page before it left.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { bridgeStandIn, launchBrowser, screenshot, startViewServer } from './harness.mjs';

let server;
let browser;

before(async () => {
  server = await startViewServer();
  browser = await launchBrowser({ viewport: { width: 1000, height: 700 } });
  await browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: server.origin });
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

const NOTE = '3f2e1d0c-4b5a-4c6d-8e7f-9a0b1c2d3e4f';

// A signed-in person in one organisation; the notes service and the draft store over session storage.
const ANSWERS = `{
  auth_get_session: { id: 'u1', email: 'anna@example.test', name: null },
  auth_is_logged_in: true,
  list_user_organizations: [{ id: 'o1', name: 'Praxis Nord', is_personal: true }],
  get_default_organization_id: null,
  notes_list: ({ query }) => {
    const found = Object.values(JSON.parse(sessionStorage.notes))
      .filter((n) => !query || (n.title + n.contentHtml).includes(query))
      .map((n) => ({ id: n.id, title: n.title, preview: n.contentHtml.replace(/<[^>]*>/g, ' ').trim(), updatedAt: n.updatedAt, coverImageId: null }));
    // A search may be held back to let a newer one overtake it.
    const held = query && window.__holdSearch === query;
    return held ? new Promise((done) => (window.__releaseSearch = () => done({ notes: found, nextCursor: null }))) : { notes: found, nextCursor: null };
  },
  notes_get: ({ id }) => JSON.parse(sessionStorage.notes)[id] ?? null,
  notes_remove: ({ id }) => {
    const notes = JSON.parse(sessionStorage.notes);
    delete notes[id];
    sessionStorage.notes = JSON.stringify(notes);
    return null;
  },
  notes_create: ({ note }) => {
    const notes = JSON.parse(sessionStorage.notes);
    notes[note.id] = { ...note, revision: 1, updatedAt: '2026-01-01T10:00:01Z', createdAt: '2026-01-01T10:00:01Z' };
    sessionStorage.notes = JSON.stringify(notes);
    return notes[note.id];
  },
  notes_update: ({ id, patch }) => {
    const notes = JSON.parse(sessionStorage.notes);
    const note = notes[id];
    if (!note) throw JSON.stringify({ code: 'NOTE_NOT_FOUND', message: 'gone', details: null });
    if (note.revision !== patch.expectedRevision) throw JSON.stringify({ code: 'NOTE_CONFLICT', message: 'newer', details: null });
    const { expectedRevision, ...fields } = patch;
    notes[id] = { ...note, ...fields, revision: note.revision + 1, updatedAt: '2026-01-01T10:00:0' + (note.revision + 1) + 'Z' };
    sessionStorage.notes = JSON.stringify(notes);
    return { revision: notes[id].revision, updatedAt: notes[id].updatedAt };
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

const note = (revision, contentHtml) => ({
  id: NOTE,
  organizationId: 'o1',
  title: 'Besprechung',
  contentHtml,
  revision,
  updatedAt: `2026-01-01T10:00:0${revision}Z`,
  createdAt: '2026-01-01T09:00:00Z',
});

// Opens the note page on a fresh page whose service holds `notes` and whose store holds `drafts`.
async function open(notes, drafts = {}, address = `#/notes/${NOTE}`) {
  const page = await browser.context.newPage();
  await page.addInitScript(bridgeStandIn);
  await page.addInitScript(`window.__bridgeAnswers = ${ANSWERS};`);
  await page.addInitScript(
    ([n, d]) => {
      if (sessionStorage.seeded) return;
      sessionStorage.seeded = '1';
      sessionStorage.notes = JSON.stringify(n);
      sessionStorage.drafts = JSON.stringify(d);
    },
    [notes, drafts],
  );
  await page.goto(`${server.origin}/browser-tests/views.html?view=note${address}`);
  return page;
}

const calls = (page, name) => page.evaluate((n) => window.__bridgeCalls.filter((c) => c.name === n).map((c) => c.args), name);
const stored = (page) => page.evaluate(() => ({ notes: JSON.parse(sessionStorage.notes), drafts: JSON.parse(sessionStorage.drafts) }));
// The body's paragraphs, one a line.
const body = (page) => page.locator('[data-editor-kind="note"]').evaluate((el) => [...el.children].map((b) => b.textContent).join('\n'));
const text = (page, key) => page.evaluate((k) => window.__t(k), key);

describe('note saving and drafts', () => {
  test('typing while offline writes a draft of each change; after a reload the draft is applied and sent', async () => {
    const page = await open({ [NOTE]: note(3, '<p>alt</p>') });
    await page.waitForSelector('[data-editor-kind="note"]');
    // The notes service cannot be reached: every save fails as a lost connection.
    await page.evaluate(() => {
      window.__bridgeRefusals = { notes_update: JSON.stringify({ code: 'NETWORK', message: 'offline', details: null }) };
    });
    await page.locator('[data-editor-kind="note"]').fill('alt');
    await page.locator('[data-editor-kind="note"]').pressSequentially('\nneu', { delay: 20 });
    await page.waitForFunction(() => window.__bridgeCalls.some((c) => c.name === 'note_draft_write' && c.args.draft.contentHtml === '<p>alt</p><p>neu</p>'));
    const writes = await calls(page, 'note_draft_write');
    assert.ok(writes.length >= 3, `a draft per change, got ${writes.length}`);
    for (const { draft } of writes) {
      assert.equal(draft.noteId, NOTE);
      assert.equal(draft.organizationId, 'o1');
      assert.equal(draft.baseRevision, 3);
      assert.equal(draft.version, 1);
      assert.equal('title' in draft, false, 'the unchanged title is not part of the draft');
    }
    await page.waitForSelector('[data-note-error="network"]');
    await screenshot(page, 'note-offline-draft.png');

    await page.reload();
    await page.waitForFunction(() => JSON.parse(sessionStorage.notes)[Object.keys(JSON.parse(sessionStorage.notes))[0]].revision === 4);
    const after = await stored(page);
    assert.equal(after.notes[NOTE].contentHtml, '<p>alt</p><p>neu</p>');
    await page.waitForFunction(() => Object.keys(JSON.parse(sessionStorage.drafts)).length === 0);
    await page.waitForSelector('[data-note-editor][data-revision="4"]');
    assert.equal(await body(page), 'alt\nneu');
    await screenshot(page, 'note-draft-sent-after-reload.png');
    await page.close();
  });

  test('a draft of a note changed elsewhere shows the conflict with both choices; "Keep my version" writes over the newer revision', async () => {
    const page = await open(
      { [NOTE]: note(5, '<p>von dort</p>') },
      { [NOTE]: { version: 1, noteId: NOTE, organizationId: 'o1', baseRevision: 4, contentHtml: '<p>von hier</p>', updatedAt: '2026-01-01T10:00:00Z' } },
      '#/',
    );
    // The sign-in sweep leaves the draft and says so; its button opens the note.
    const notice = page.locator('[data-restored-conflicts="1"]');
    await notice.waitFor();
    assert.equal(await notice.textContent(), await text(page, 'notes.unsent.conflictOne'));
    await notice.click();
    const conflict = page.locator('[data-note-conflict]');
    await conflict.waitFor();
    assert.match(await conflict.textContent(), new RegExp(await text(page, 'notes.errors.conflict')));
    assert.equal(await page.locator('[data-keep-mine]').textContent(), await text(page, 'notes.errors.keepMine'));
    assert.equal(await page.locator('[data-load-newer]').textContent(), await text(page, 'notes.errors.loadNewer'));
    assert.equal(await body(page), 'von hier');
    await screenshot(page, 'note-conflict.png');

    await page.locator('[data-keep-mine]').click();
    await page.waitForSelector('[data-note-editor][data-revision="6"]');
    assert.deepEqual((await calls(page, 'notes_update')).pop(), { id: NOTE, patch: { expectedRevision: 5, contentHtml: '<p>von hier</p>' } });
    assert.equal((await stored(page)).notes[NOTE].contentHtml, '<p>von hier</p>');
    await page.waitForFunction(() => Object.keys(JSON.parse(sessionStorage.drafts)).length === 0);
    assert.equal(await page.locator('[data-note-conflict]').count(), 0);
    await page.close();
  });

  test('"Load the newer version" copies the person\'s text to the clipboard and shows the newer one', async () => {
    const page = await open(
      { [NOTE]: note(5, '<p>von dort</p>') },
      { [NOTE]: { version: 1, noteId: NOTE, organizationId: 'o1', baseRevision: 4, contentHtml: '<p>von hier</p>', updatedAt: '2026-01-01T10:00:00Z' } },
    );
    await page.locator('[data-load-newer]').click();
    await page.waitForFunction(() => document.querySelector('[data-editor-kind="note"]')?.innerText.trim() === 'von dort');
    assert.equal(await page.locator('[data-note-conflict]').count(), 0);
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    assert.match(copied, /von hier/);
    await page.waitForFunction(() => Object.keys(JSON.parse(sessionStorage.drafts)).length === 0);
    assert.deepEqual(await calls(page, 'notes_update'), [], 'nothing is written over the newer version');
    await page.close();
  });
});

const OTHER = '7c6b5a49-3827-4a16-9504-f3e2d1c0b9a8';
const NEW = 'b1c2d3e4-f5a6-4b7c-8d9e-0f1a2b3c4d5e';
const hash = (page) => page.evaluate(() => decodeURIComponent(location.hash));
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
const other = (title, contentHtml) => ({ ...note(2, contentHtml), id: OTHER, title });

describe('note page, dock and lists', () => {
  test('a new note that stays untouched leaves no note behind, and "New note" twice opens one', async () => {
    const page = await open({}, {}, `#/notes/${NEW}?new=1`);
    const title = page.locator('[data-note-title]');
    await page.waitForFunction(() => document.activeElement?.hasAttribute('data-note-title'));
    await page.locator('[data-editor-kind="note"]').click();
    await page.locator('[data-action="new-note"]').first().click();
    await page.waitForFunction(() => document.activeElement?.hasAttribute('data-note-title'));
    await page.locator('[data-action="new-note"]').first().click();
    assert.equal(await hash(page), `#/notes/${NEW}?new=1`, 'the untouched new note stays the one open');
    assert.equal(await title.inputValue(), '');
    await hitTest(page, '[data-view="note"] [data-action], [data-note-title]');
    await screenshot(page, 'note-page-new.png');

    await page.evaluate(() => (location.hash = '#/notes'));
    await page.waitForSelector('[data-notes-empty]');
    assert.deepEqual(await calls(page, 'notes_create'), []);
    assert.deepEqual(await calls(page, 'note_draft_write'), []);
    assert.deepEqual((await stored(page)).notes, {});
    await page.close();
  });

  test('a note whose save fails is not minimised: it stays open with the toast', async () => {
    const page = await open({ [NOTE]: note(3, '<p>alt</p>') });
    const logs = [];
    page.on('console', (m) => logs.push(m.text()));
    await page.waitForSelector('[data-action="minimise"]');
    await page.evaluate(() => {
      window.__bridgeRefusals = { notes_update: JSON.stringify({ code: 'NETWORK', message: 'offline', details: null }) };
    });
    await page.locator('[data-editor-kind="note"]').pressSequentially(' neu');
    await page.locator('[data-action="minimise"]').click();
    await page
      .locator('[data-sonner-toast][data-mounted="true"]')
      .filter({ hasText: await text(page, 'notes.unsavedStays') })
      .waitFor();
    assert.equal(await hash(page), `#/notes/${NOTE}`);
    assert.match(await body(page), /neu/);
    assert.ok(
      logs.some((l) => l.includes('[NOTE-DOCK] move refused')),
      'the refusal is logged',
    );
    await screenshot(page, 'note-page-minimise-refused.png');
    await page.close();
  });

  test('a docked note expanded to its page and minimised again returns to the address it came from', async () => {
    const page = await open({ [NOTE]: note(3, '<p>alt</p>') }, {}, `#/knowledge?type=chats&note=${NOTE}`);
    const dock = page.locator(`[data-note-dock="${NOTE}"]`);
    await dock.locator('[data-note-editor]').waitFor();
    assert.equal(await dock.getAttribute('aria-label'), await text(page, 'notes.dock.label'));
    await hitTest(page, '[data-note-dock] header button');
    await screenshot(page, 'note-dock.png');
    await dock.locator('[data-action="expand"]').click();
    await page.waitForFunction((id) => location.hash === `#/notes/${id}`, NOTE);
    assert.equal(await page.evaluate(() => localStorage.getItem('corvella.items.openMode')), 'expanded');
    await page.locator('[data-view="note"] [data-action="minimise"]').click();
    await page.waitForFunction(() => document.querySelector('[data-note-dock]'));
    assert.equal(await hash(page), `#/knowledge?type=chats&note=${NOTE}`);
    assert.equal(await page.evaluate(() => localStorage.getItem('corvella.items.openMode')), 'minimised');
    // Closing takes the dock parameter away.
    await page.locator('[data-action="close-dock"]').click();
    await page.waitForFunction(() => location.hash === '#/knowledge?type=chats');
    await page.close();
  });

  test('a search answer overtaken by a newer one is dropped', async () => {
    const page = await open({ [NOTE]: note(3, '<p>alt und neu</p>'), [OTHER]: other('Einkauf', '<p>alt</p>') }, {}, '#/notes');
    await page.locator('[data-view="notes"] [data-note-row]').first().waitFor();
    await page.evaluate(() => (window.__holdSearch = 'alt'));
    const search = page.locator('[data-notes-search]');
    await search.fill('alt');
    await page.waitForSelector('[data-testid="notes-search-loading"]');
    await page.waitForFunction(() => window.__releaseSearch);
    await search.fill('alt und');
    await page.waitForFunction(() => window.__bridgeCalls.some((c) => c.name === 'notes_list' && c.args.query === 'alt und'));
    await page.waitForFunction(() => document.querySelectorAll('[data-view="notes"] [data-note-row]').length === 1);
    await page.evaluate(() => window.__releaseSearch());
    // The held answer (both notes) has landed and a frame was drawn since; only the newer one's stays.
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const rows = await page.locator('[data-view="notes"] [data-note-row]').evaluateAll((els) => els.map((e) => e.getAttribute('data-note-row')));
    assert.deepEqual(rows, [NOTE]);
    await search.fill('nichts');
    await page.waitForSelector('[data-notes-no-results]');
    await search.fill('');
    await page.waitForFunction(() => document.querySelectorAll('[data-view="notes"] [data-note-row]').length === 2);
    await hitTest(page, '[data-view="notes"] button, [data-notes-search]');
    await screenshot(page, 'notes-page.png');
    await page.close();
  });

  test('deleting the open note goes to the notes page; renaming the open note focuses its title', async () => {
    const page = await open({ [NOTE]: note(3, '<p>alt</p>'), [OTHER]: other('Einkauf', '<p>Milch</p>') });
    await page.waitForSelector('[data-note-editor]');
    const sidebar = page.locator('[data-harness-sidebar]');
    await sidebar.locator(`[data-note-row="${NOTE}"][aria-current="page"]`).waitFor();

    await sidebar.locator(`[data-note-menu="${NOTE}"]`).click();
    await sidebar.locator('[data-action="rename-note"]').click();
    await page.waitForFunction(() => document.activeElement?.hasAttribute('data-note-title'));
    assert.equal(await page.locator('[data-dialog="rename-note"]').count(), 0, 'no dialog for an open note');
    assert.equal(
      await page.evaluate(
        () =>
          window.getSelection().toString() || document.activeElement.value.slice(document.activeElement.selectionStart, document.activeElement.selectionEnd),
      ),
      'Besprechung',
    );

    await sidebar.locator(`[data-note-menu="${NOTE}"]`).click();
    await sidebar.locator('[data-action="delete-note"]').click();
    const dialog = page.locator('[data-dialog="delete-note"]');
    assert.match(await dialog.textContent(), new RegExp((await text(page, 'notes.confirmDeleteMessage')).replace('%TITLE%', 'Besprechung')));
    await dialog.locator('[data-confirm]').click();
    await page.waitForFunction(() => location.hash === '#/notes');
    assert.deepEqual(await calls(page, 'notes_remove'), [{ id: NOTE }]);
    await page.waitForFunction(() => document.querySelectorAll('[data-harness-sidebar] [data-note-row]').length === 1);
    await page.close();
  });

  test('when the clipboard refuses the copy, "Load the newer version" keeps the person\'s text', async () => {
    const page = await open(
      { [NOTE]: note(5, '<p>von dort</p>') },
      { [NOTE]: { version: 1, noteId: NOTE, organizationId: 'o1', baseRevision: 4, contentHtml: '<p>von hier</p>', updatedAt: '2026-01-01T10:00:00Z' } },
    );
    await page.locator('[data-load-newer]').waitFor();
    await page.evaluate(() => {
      navigator.clipboard.writeText = () => Promise.reject(new Error('refused'));
    });
    const refused = page.waitForEvent('console', (m) => m.text().includes('the newer version is not loaded'));
    await page.locator('[data-load-newer]').click();
    await refused;
    assert.equal(await body(page), 'von hier');
    assert.equal(await page.locator('[data-note-conflict]').count(), 1);
    assert.ok((await stored(page)).drafts[NOTE], 'the draft is kept');
    await page.close();
  });
});
