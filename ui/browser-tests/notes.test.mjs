// Note saving in chromium: the plain note page over the notes provider, mounted alone by the views'
// test entry with the scripted bridge. The bridge's notes service and draft store keep their state in
// the page's session storage, so that a reload finds what the page before it left.

import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { bridgeStandIn, launchBrowser, startViewServer } from './harness.mjs';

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
  notes_list: () => ({ notes: [], nextCursor: null }),
  notes_get: ({ id }) => JSON.parse(sessionStorage.notes)[id] ?? null,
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
const text = (page, key) => page.evaluate((k) => window.__t(k), key);

async function screenshot(page, name) {
  const dir = process.env.CORVELLA_UI_ARTIFACTS;
  if (!dir) return;
  mkdirSync(dir, { recursive: true });
  await page.screenshot({ path: join(dir, name) });
}

describe('note saving and drafts', () => {
  test('typing while offline writes a draft of each change; after a reload the draft is applied and sent', async () => {
    const page = await open({ [NOTE]: note(3, '<p>alt</p>') });
    await page.waitForSelector('[data-note-body]');
    // The notes service cannot be reached: every save fails as a lost connection.
    await page.evaluate(() => {
      window.__bridgeRefusals = { notes_update: JSON.stringify({ code: 'NETWORK', message: 'offline', details: null }) };
    });
    await page.locator('[data-note-body]').fill('alt');
    await page.locator('[data-note-body]').pressSequentially('\nneu', { delay: 20 });
    await page.waitForFunction(() =>
      window.__bridgeCalls.some((c) => c.name === 'note_draft_write' && c.args.draft.contentHtml === '<p>alt</p><p>neu</p>'),
    );
    const writes = await calls(page, 'note_draft_write');
    assert.ok(writes.length >= 3, `a draft per change, got ${writes.length}`);
    for (const { draft } of writes) {
      assert.equal(draft.noteId, NOTE);
      assert.equal(draft.organizationId, 'o1');
      assert.equal(draft.baseRevision, 3);
      assert.equal(draft.version, 1);
      assert.equal('title' in draft, false, 'the unchanged title is not part of the draft');
    }
    await page.waitForSelector('[data-note-error="network"]', { timeout: 20_000 });
    await screenshot(page, 'note-offline-draft.png');

    await page.reload();
    await page.waitForFunction(() => JSON.parse(sessionStorage.notes)[Object.keys(JSON.parse(sessionStorage.notes))[0]].revision === 4);
    const after = await stored(page);
    assert.equal(after.notes[NOTE].contentHtml, '<p>alt</p><p>neu</p>');
    await page.waitForFunction(() => Object.keys(JSON.parse(sessionStorage.drafts)).length === 0);
    await page.waitForSelector('[data-note-editor][data-revision="4"]');
    assert.equal(await page.locator('[data-note-body]').inputValue(), 'alt\nneu');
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
    assert.equal(await page.locator('[data-note-body]').inputValue(), 'von hier');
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
    await page.waitForFunction(() => document.querySelector('[data-note-body]')?.value === 'von dort');
    assert.equal(await page.locator('[data-note-conflict]').count(), 0);
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    assert.match(copied, /von hier/);
    await page.waitForFunction(() => Object.keys(JSON.parse(sessionStorage.drafts)).length === 0);
    assert.deepEqual(await calls(page, 'notes_update'), [], 'nothing is written over the newer version');
    await page.close();
  });
});
