// The knowledge hub, the sidebar feed and the search window in chromium: the whole main page with the
// hub switch at its default, under Vite's development server with the scripted bridge. Keeps
// hub-page.png, hub-bulk-delete.png, hub-document-card.png, hub-sidebar-feed.png, search-window.png and
// search-window-chat-preview.png in CORVELLA_UI_ARTIFACTS.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { bridgeStandIn, checkHeldRead, holdRead, launchBrowser, screenshot, SIGNED_IN_ANSWERS, startViewServer, UNREACHABLE_REFUSAL } from './harness.mjs';

let server;
let browser;

before(async () => {
  server = await startViewServer();
  browser = await launchBrowser({ viewport: { width: 1280, height: 800 } });
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

const uuid = (prefix, n) => `${prefix}${String(n).padStart(4, '0')}-0000-4000-8000-000000000000`;
// The pages run on a clock that starts at this midday and runs on from it, and the data's times are
// counted back from it: a day group ("today", "yesterday") never changes because the real clock passed
// midnight between writing the data and drawing it.
const NOW = new Date(2026, 11, 18, 12, 0, 0).getTime();
const hoursAgo = (h) => new Date(NOW - h * 3_600_000).toISOString();

// Twenty chats, twenty notes and twenty documents of mine, interleaved in time, plus one PDF shared
// with me whose signed link has expired.
const CHATS = Array.from({ length: 20 }, (_, i) => ({
  id: uuid('c000', i),
  title: `Chat ${i}`,
  updated_at: hoursAgo(i * 3),
  preview: i === 4 ? 'Über die Abrechnung gesprochen' : '',
}));
const NOTES = Array.from({ length: 20 }, (_, i) => ({
  id: uuid('a000', i),
  title: `Notiz ${i}`,
  preview: `Text ${i}`,
  updatedAt: hoursAgo(i * 3 + 1),
  coverImageId: null,
}));
const doc = (id, title, updatedAt, extra = {}) => ({
  id,
  versionId: 'v1',
  title,
  content: `<p>${title}</p>`,
  tags: [],
  sharedWithRoles: [],
  sharedWithUsers: [],
  isShared: false,
  isStale: false,
  updatedAt,
  ...extra,
});
const MINE = Array.from({ length: 20 }, (_, i) => doc(uuid('d000', i), `Dokument ${i}`, hoursAgo(i * 3 + 2)));
const PDF = doc(uuid('e000', 1), 'Befund Scan', hoursAgo(0.5), {
  content: '',
  contentPreview: 'Befund: Seite eins als Text',
  fileType: 'pdf',
  originalFileUrl: 'https://files.invalid/befund.pdf',
});

// The stored turns of chat 4: a question, an answer with a tool call and its result-only row (which the
// chat view draws inside the answer, never as a message of its own).
const CONVERSATION = [
  { id: 'm1', role: 'user', content: [{ type: 'text', text: 'Wie war die Abrechnung?' }], created_at: hoursAgo(12) },
  {
    id: 'm2',
    role: 'assistant',
    content: [
      { type: 'text', text: 'Die **Abrechnung** ist vollständig.' },
      { type: 'tool_use', id: 'tu1', name: 'run_query', input: {} },
    ],
    created_at: hoursAgo(12),
  },
  { id: 'm3', role: 'user', content: [{ type: 'tool_result', tool_use_id: 'tu1', content: 'ok' }], created_at: hoursAgo(12) },
];

const ANSWERS = `{
  ...${JSON.stringify(SIGNED_IN_ANSWERS)},
  list_sessions: ${JSON.stringify(CHATS)},
  list_sessions_for_search: () => ${JSON.stringify(CHATS)}.filter((c) => !(window.__deletedChats || []).includes(c.id)),
  load_session: ({ sessionId }) => ({ id: sessionId, messages: sessionId === '${CHATS[4].id}' ? ${JSON.stringify(CONVERSATION)} : [] }),
  // A search pages by window.__notesSearchPage (all at once unless a test sets it); the cursor is the offset.
  notes_list: ({ query, cursor }) => {
    const found = ${JSON.stringify(NOTES)}.filter((n) => !query || n.title.includes(query));
    const size = query ? (window.__notesSearchPage ?? 50) : 50;
    const at = Number(cursor ?? 0);
    return { notes: found.slice(at, at + size), nextCursor: at + size < found.length ? String(at + size) : null };
  },
  notes_get: ({ id }) => ({ id, organizationId: 'o1', title: 'Notiz', contentHtml: '<p>Inhalt</p><script>bad()</script>', revision: 1, updatedAt: '2026-01-01T00:00:00Z', createdAt: '2026-01-01T00:00:00Z' }),
  notes_remove: null,
  note_draft_list: [],
  knowledge_list_documents: ({ scope, q }) => {
    const mine = ${JSON.stringify(MINE)};
    const shared = [${JSON.stringify(PDF)}];
    const list = scope === 'mine' ? mine : scope === 'shared' ? shared : [...shared, ...mine];
    const found = list.filter((d) => !q || d.title.includes(q));
    return { documents: found, hasMore: false, nextCursor: null, total: found.length };
  },
  documents_capabilities_many: ({ ids }) => ids.map((id) => ({ document_id: id, can_delete: true, can_edit: true, can_share: true })),
  documents_capabilities: { can_delete: true, can_edit: true, can_share: true },
  documents_delete: ({ id }) => {
    if (id === '${MINE[0].id}') throw 'the server refused';
    return null;
  },
  environment_info: { name: 'test', release: false, webUrl: 'https://web.test' },
  documents_read: ({ id }) => ({
    id, versionId: 'v1', revision: 1, title: 'Dokument ' + id, content: '<p>Text</p>', content_format: 'html', tags: [], fileType: null,
    capabilities: { canEdit: false, canShare: false, canDelete: true },
    details: { updatedAt: '2026-01-01T10:00:00Z', author: 'Anna', isShared: false, sourceSessionId: null },
  }),
  delete_session: ({ sessionId }) => {
    window.__deletedChats = [...(window.__deletedChats || []), sessionId];
    return null;
  },
}`;

// `held` ([command, refusal]) holds that read for the test (harness holdRead).
async function openHub(address = '#/knowledge', setup = () => {}, held = null) {
  const page = await browser.context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(e.message));
  await page.clock.install({ time: NOW });
  // The stored choices start from their defaults on every page (the browser profile is shared).
  await page.addInitScript(() => {
    localStorage.setItem('corvella_locale', 'en');
    for (const key of ['corvella.sidebarFocus', 'corvella.sidebarListOverride', 'corvella.knowledge.view']) localStorage.removeItem(key);
  });
  await page.addInitScript(setup);
  await page.addInitScript(bridgeStandIn);
  await page.addInitScript(`window.__bridgeAnswers = ${ANSWERS}; window.__bridgeRefusals = { refresh_signed_url: 'the link has expired' };`);
  if (held) await page.addInitScript(holdRead, held);
  await page.goto(`${server.origin}/browser-tests/views.html?view=main${address}`);
  return { page, problems };
}

const text = (page, key, values) => page.evaluate(([k, v]) => window.__t(k, v), [key, values]);

describe('the knowledge hub', () => {
  test('bulk delete of three with one failure reports two deleted, names the failed title and keeps it selected', async () => {
    const { page, problems } = await openHub();
    await page.waitForSelector(`[data-hub-list] [data-hub-item="document:${MINE[0].id}"]`);
    await screenshot(page, 'hub-page.png');
    // The newest first across the lanes: chat 0, the PDF, note 0, document 0.
    const first = await page.$$eval('[data-hub-list] [data-hub-item]', (all) => all.slice(0, 4).map((e) => e.dataset.hubItem));
    assert.deepEqual(first, [`chat:${CHATS[0].id}`, `document:${PDF.id}`, `note:${NOTES[0].id}`, `document:${MINE[0].id}`]);

    await page.click(`[data-select="chat:${CHATS[0].id}"]`);
    await page.click(`[data-select="note:${NOTES[0].id}"]`);
    await page.click(`[data-select="document:${MINE[0].id}"]`);
    assert.equal(await page.textContent('[data-bulk-selected]'), await text(page, 'knowledgeHub.bulkSelected', { count: 3 }));
    await page.click('[data-action="bulk-delete"]');
    await page.click('[data-action="bulk-confirm"]');
    const deleted = await text(page, 'knowledgeHub.bulkDeleted', { count: 2 });
    const notDeleted = await text(page, 'knowledgeHub.bulkNotDeleted', { titles: 'Dokument 0' });
    await page.waitForSelector('[data-bulk-report]');
    assert.equal(await page.textContent('[data-bulk-report]'), `${deleted} ${notDeleted}`);
    // The failed item stays listed and selected; the others left the list.
    assert.equal(await page.isChecked(`[data-select="document:${MINE[0].id}"]`), true);
    assert.equal(await page.textContent('[data-bulk-selected]'), await text(page, 'knowledgeHub.bulkSelected', { count: 1 }));
    assert.equal(await page.$(`[data-hub-item="chat:${CHATS[0].id}"]`), null);
    assert.equal(await page.$(`[data-hub-item="note:${NOTES[0].id}"]`), null);
    const calls = await page.evaluate(() =>
      window.__bridgeCalls.filter((c) => ['delete_session', 'notes_remove', 'documents_delete'].includes(c.name)).map((c) => c.name),
    );
    assert.deepEqual(calls, ['delete_session', 'notes_remove', 'documents_delete'], 'one at a time, in the shown order');
    // The rights were asked once for the listed documents, in one chunk.
    const rights = await page.evaluate(() => window.__bridgeCalls.filter((c) => c.name === 'documents_capabilities_many').map((c) => c.args.ids.length));
    assert.deepEqual(rights, [21]);
    await screenshot(page, 'hub-bulk-delete.png');
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('the browser back button restores the first visible row after the window width changed', async () => {
    // In the grid a narrower window holds fewer cards a row, so only the row brings the place back.
    const { page, problems } = await openHub('#/knowledge');
    await page.waitForSelector('[data-hub-list="grid"] [data-hub-item]');
    // Reveal more and scroll so that a row in the middle is the first visible one.
    const scroller = page.locator('[data-hub-scroll]');
    await page.waitForFunction(() => document.querySelectorAll('[data-hub-list] [data-hub-item]').length >= 40);
    // The first item whose bottom edge lies below the top of the list, with its offset.
    const firstVisible = () =>
      scroller.evaluate((area) => {
        const top = area.getBoundingClientRect().top;
        const row = [...area.querySelectorAll('[data-hub-item]')].find((e) => e.getBoundingClientRect().bottom > top);
        return { key: row.dataset.hubItem, offset: row.getBoundingClientRect().top - top };
      });
    await scroller.evaluate((area) => (area.scrollTop = 900));
    const { key: target, offset: before } = await firstVisible();
    assert.ok(before < 0, 'the first visible row is partly scrolled out');
    // Leave for a chat, narrow the window, come back.
    await page.evaluate((id) => (location.hash = `#/chat/${id}`), CHATS[12].id);
    await page.waitForFunction((id) => location.hash === `#/chat/${id}`, CHATS[12].id);
    await page.setViewportSize({ width: 900, height: 800 });
    await page.goBack();
    await page.waitForSelector(`[data-hub-item="${target}"]`);
    const columns = await page.$eval('[data-hub-list]', (grid) => getComputedStyle(grid).gridTemplateColumns.split(' ').length);
    assert.ok(columns < 5, `the narrower grid has ${columns} columns`);
    await page.waitForFunction(
      ([key, offset]) => {
        const area = document.querySelector('[data-hub-scroll]');
        const row = document.querySelector(`[data-hub-item="${key}"]`);
        return area && row && Math.abs(row.getBoundingClientRect().top - area.getBoundingClientRect().top - offset) <= 1;
      },
      [target, before],
    );
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('a document opened from the hub steps to its neighbours in the hub list', async () => {
    const { page, problems } = await openHub('#/knowledge?type=documents');
    await page.click(`[data-hub-item="document:${MINE[3].id}"] [data-doc-card] > button`);
    await page.waitForSelector(`[data-document-dock="${MINE[3].id}"] [data-action="next-document"]`);
    await page.click(`[data-document-dock="${MINE[3].id}"] [data-action="next-document"]`);
    await page.waitForSelector(`[data-document-dock="${MINE[4].id}"]`);
    await page.click(`[data-document-dock="${MINE[4].id}"] [data-action="previous-document"]`);
    await page.waitForSelector(`[data-document-dock="${MINE[3].id}"]`);
    assert.match(await page.evaluate(() => location.hash), new RegExp(`doc=${MINE[3].id}`));
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('a document card sets its checkbox and menu clear of the preview, the menu shown without a hover, the title once', async () => {
    const { page, problems } = await openHub();
    const card = `[data-hub-item="document:${MINE[0].id}"]`;
    await page.waitForSelector(`${card} [data-select]`);
    // The pointer rests away from the list, so nothing is hovered.
    await page.mouse.move(2, 2);
    const layout = await page.$eval(card, (item) => {
      const box = (e) => e.getBoundingClientRect();
      const overlap = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
      const shown = (e) => {
        for (let at = e; at; at = at.parentElement) if (Number(getComputedStyle(at).opacity) < 1) return false;
        return true;
      };
      const hit = (e) => {
        const r = box(e);
        return e.contains(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2));
      };
      const select = item.querySelector('[data-select]');
      const menu = item.querySelector('[aria-haspopup="menu"]');
      const open = item.querySelector('[data-doc-card] > button');
      return {
        selectOverOpen: overlap(box(select), box(open)),
        menuOverOpen: overlap(box(menu), box(open)),
        menuShown: shown(menu),
        reachable: [hit(select), hit(menu), hit(open)],
        titles: open.textContent.split('Dokument 0').length - 1,
      };
    });
    assert.deepEqual(layout, { selectOverOpen: false, menuOverOpen: false, menuShown: true, reachable: [true, true, true], titles: 1 });
    await screenshot(page, 'hub-document-card.png');
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('the address filters: two types keep the first, an unknown owner means all', async () => {
    const { page } = await openHub('#/knowledge?type=notes,chats&owner=everyone');
    await page.waitForSelector('[data-hub-list] [data-hub-item]');
    const kinds = await page.$$eval('[data-hub-list] [data-hub-item]', (all) => [...new Set(all.map((e) => e.dataset.hubItem.split(':')[0]))]);
    assert.deepEqual(kinds, ['note']);
    assert.equal(await page.getAttribute('[data-type-filter="notes"]', 'aria-pressed'), 'true');
    assert.equal(await page.getAttribute('[data-owner-filter="all"]', 'aria-pressed'), 'true');
    // In a narrow window the rows become menus; Escape closes one and gives the focus back.
    await page.setViewportSize({ width: 820, height: 800 });
    await page.click('[data-filter-menu="type"]');
    await page.waitForSelector('[data-filter-menu-list="type"] [role="menuitemradio"][aria-checked="true"]');
    await page.keyboard.press('Escape');
    await page.waitForSelector('[data-filter-menu-list="type"]', { state: 'detached' });
    assert.equal(await page.evaluate(() => document.activeElement?.dataset.filterMenu), 'type');
    await page.click('[data-filter-menu="type"]');
    await page.click('[data-filter-menu-list="type"] [role="menuitemradio"] >> nth=1');
    await page.waitForFunction(() => location.hash === '#/knowledge?type=chats');
    await page.close();
  });
});

describe('the knowledge hub: paging and the open note', () => {
  test("a notes search pages with the answer's cursor", async () => {
    const { page, problems } = await openHub('#/knowledge?type=notes', () => (window.__notesSearchPage = 8));
    await page.waitForSelector('[data-hub-list] [data-hub-item]');
    await page.fill('[data-hub-search]', 'Notiz 1');
    // Notiz 1 and Notiz 10 to 19: eight on the first page, three on the next.
    await page.waitForFunction(() => document.querySelectorAll('[data-hub-list] [data-hub-item^="note:"]').length === 11);
    const asked = await page.evaluate(() =>
      window.__bridgeCalls.filter((c) => c.name === 'notes_list' && c.args.query === 'Notiz 1').map((c) => c.args.cursor),
    );
    assert.deepEqual(asked, [null, '8']);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('a docked note that cannot be saved keeps the hub from leaving', async () => {
    const { page } = await openHub(`#/knowledge?type=chats&note=${NOTES[0].id}`);
    const refusals = [];
    page.on('console', (m) => m.text().includes('[NOTE-DOCK] move refused') && refusals.push(m.text()));
    const body = page.locator(`[data-note-dock="${NOTES[0].id}"] [data-editor-kind="note"]`);
    await body.waitFor();
    await page.evaluate(() => {
      window.__bridgeRefusals = { ...window.__bridgeRefusals, notes_update: JSON.stringify({ code: 'NETWORK', message: 'offline', details: null }) };
    });
    await body.pressSequentially(' neu');
    await page.click('[data-action="create-document"]');
    await page
      .locator('[data-sonner-toast][data-mounted="true"]')
      .filter({ hasText: await text(page, 'notes.unsavedStays') })
      .waitFor();
    assert.equal(await page.evaluate(() => location.hash), `#/knowledge?type=chats&note=${NOTES[0].id}`);
    // Opening a chat from the list is held back the same way.
    assert.equal(refusals.length, 1);
    const kindChat = await text(page, 'knowledgeHub.kindChat');
    const refused = page.waitForEvent('console', { predicate: (m) => m.text().includes('[NOTE-DOCK] move refused') });
    const opener = page.locator(`[data-hub-item="chat:${CHATS[1].id}"] [data-open-item]`);
    assert.ok((await opener.textContent()).startsWith(`${kindChat}: `));
    await opener.click();
    await refused;
    assert.equal(await page.evaluate(() => location.hash), `#/knowledge?type=chats&note=${NOTES[0].id}`);
    assert.match(await body.textContent(), /neu/);
    await page.close();
  });
});

describe('the sidebar feed and the search window', () => {
  test("the feed is one Tab stop, and the arrow keys move between its rows and to a row's menu", async () => {
    const { page, problems } = await openHub('#/');
    await page.waitForSelector(`[data-knowledge-lanes] [data-feed-item="chat:${CHATS[0].id}"]`);
    const stops = () => page.$$eval('[data-feed-rows] button', (all) => all.filter((b) => b.tabIndex >= 0).length);
    assert.equal(await stops(), 1);
    const focused = () =>
      page.evaluate(() => {
        const el = document.activeElement;
        const row = el?.closest('[data-feed-item]');
        return row ? `${row.dataset.feedItem} ${el.matches('[data-feed-open]') ? 'open' : 'menu'}` : 'outside';
      });
    const rows = await page.$$eval('[data-feed-rows] [data-feed-item]', (all) => all.map((r) => r.dataset.feedItem));
    await page.focus('[data-feed-rows] button[tabindex="0"]');
    assert.equal(await focused(), `${rows[0]} open`);
    await page.keyboard.press('ArrowDown');
    assert.equal(await focused(), `${rows[1]} open`);
    // Down to the first row with a menu (a chat), then Right to its menu and Left back.
    const withMenu = rows.findIndex((r, i) => i >= 1 && !r.startsWith('document:'));
    for (let i = 1; i < withMenu; i++) await page.keyboard.press('ArrowDown');
    assert.equal(await focused(), `${rows[withMenu]} open`);
    await page.keyboard.press('ArrowRight');
    assert.equal(await focused(), `${rows[withMenu]} menu`);
    await page.keyboard.press('ArrowLeft');
    assert.equal(await focused(), `${rows[withMenu]} open`);
    await page.keyboard.press('End');
    assert.equal(await focused(), `${rows[rows.length - 1]} open`);
    await page.keyboard.press('Home');
    assert.equal(await focused(), `${rows[0]} open`);
    await page.keyboard.press('ArrowDown');
    // The stop stays where the person left it, and Tab leaves the feed at once.
    assert.equal(await stops(), 1);
    await page.keyboard.press('Tab');
    assert.equal(await focused(), 'outside');
    await page.keyboard.press('Shift+Tab');
    assert.equal(await focused(), `${rows[1]} open`);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('the feed says when a rename or a delete failed', async () => {
    const { page, problems } = await openHub('#/');
    await page.waitForSelector(`[data-knowledge-lanes] [data-feed-item="chat:${CHATS[0].id}"]`);
    await page.evaluate(() => {
      window.__bridgeRefusals = { ...window.__bridgeRefusals, update_session_title: 'the server refused', notes_remove: 'the server refused' };
    });
    const feed = page.locator('[data-knowledge-lanes]');
    await feed.locator(`[data-row-menu="chat:${CHATS[0].id}"] > button`).click();
    await feed.locator(`[data-row-menu="chat:${CHATS[0].id}"] [role="menuitem"] >> nth=0`).click();
    await page.fill('[role="dialog"] input', 'Neuer Titel');
    await page.press('[role="dialog"] input', 'Enter');
    await feed
      .locator('[data-row-error]')
      .filter({ hasText: await text(page, 'navigation.chats.failedToRename') })
      .waitFor();
    await feed.locator(`[data-row-menu="note:${NOTES[0].id}"] > button`).click();
    await feed.locator(`[data-row-menu="note:${NOTES[0].id}"] [role="menuitem"] >> nth=1`).click();
    await page.click('[data-confirm-delete]');
    await feed
      .locator('[data-row-error]')
      .filter({ hasText: await text(page, 'notes.deleteFailed') })
      .waitFor();
    // The note stays listed.
    assert.ok(await feed.locator(`[data-feed-item="note:${NOTES[0].id}"]`).count());
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("a chat previews as a read-only conversation drawn by the chat's message rendering", async () => {
    const { page, problems } = await openHub('#/');
    await page.waitForSelector('[data-knowledge-lanes] [data-feed-item]');
    await page.keyboard.press('Control+k');
    await page.click('[data-scope="chats"]');
    await page.fill('[data-search-field]', 'Abrechnung');
    await page.waitForSelector(`[data-result="chat:${CHATS[4].id}"][data-highlighted="true"]`);
    const preview = page.locator('[data-search-preview] [data-preview="chat"]');
    await preview.locator('[data-message]').nth(1).waitFor();
    // Two turns: the result-only row is drawn inside the answer, not as a message; Markdown is rendered.
    assert.deepEqual(await preview.locator('[data-message]').evaluateAll((all) => all.map((e) => e.dataset.role)), ['person', 'assistant']);
    assert.equal(await preview.locator('[data-role="assistant"] strong').textContent(), 'Abrechnung');
    assert.equal(await page.$('[data-search-preview] textarea, [data-search-preview] [contenteditable="true"]'), null, 'nothing to type into');
    await screenshot(page, 'search-window-chat-preview.png');
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('the feed groups the lanes by day; the search window takes its scope from the focus', async () => {
    const { page, problems } = await openHub('#/');
    await page.waitForSelector(`[data-knowledge-lanes] [data-feed-item="chat:${CHATS[0].id}"]`);
    const groups = await page.$$eval('[data-knowledge-lanes] [data-feed-group]', (all) => all.map((e) => e.dataset.feedGroup));
    assert.equal(groups[0], 'groupToday');
    await screenshot(page, 'hub-sidebar-feed.png');
    // Choosing the focus "notes" opens the hub's notes and fills the feed with notes only.
    await page.click('[data-focus="notes"]');
    await page.waitForFunction(() => location.hash === '#/knowledge?type=notes');
    await page.waitForSelector('[data-knowledge-lanes="notes"]');
    const feedKinds = await page.$$eval('[data-knowledge-lanes] [data-feed-item]', (all) => [...new Set(all.map((e) => e.dataset.feedItem.split(':')[0]))]);
    assert.deepEqual(feedKinds, ['note']);
    await page.click('[data-nav="search"]');
    await page.waitForSelector('[data-search-window="notes"]');
    assert.equal(await page.getAttribute('[data-scope="notes"]', 'aria-pressed'), 'true');
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('keyboard: ArrowDown stops at the last row, typing resets the highlight', async () => {
    const { page, problems } = await openHub('#/');
    await page.waitForSelector('[data-knowledge-lanes] [data-feed-item]');
    await page.keyboard.press('Control+k');
    await page.waitForSelector('[data-search-window="all"] [data-result]');
    // A chat found by its preview, not its title, among notes named like it.
    await page.fill('[data-search-field]', 'Abrechnung');
    await page.waitForFunction(() => document.querySelectorAll('[data-result]').length === 1);
    assert.equal(await page.getAttribute('[data-result]', 'data-result'), `chat:${CHATS[4].id}`);
    await page.fill('[data-search-field]', 'Notiz 1');
    // Notiz 1 and Notiz 10 to 19.
    await page.waitForFunction(
      () => document.querySelectorAll('[data-result^="note:"]').length === 11 && document.querySelectorAll('[data-result]').length === 11,
    );
    for (let i = 0; i < 14; i++) await page.press('[data-search-field]', 'ArrowDown');
    const rows = await page.$$eval('[data-result]', (all) => all.map((e) => e.dataset.highlighted));
    assert.equal(rows.lastIndexOf('true'), rows.length - 1);
    assert.equal(rows.filter((r) => r === 'true').length, 1);
    await page.type('[data-search-field]', '9');
    await page.waitForFunction(() => document.querySelectorAll('[data-result]').length === 1);
    assert.equal(await page.getAttribute('[data-result]', 'data-highlighted'), 'true');
    await page.press('[data-search-field]', 'Backspace');
    await page.waitForFunction(() => document.querySelectorAll('[data-result]').length === 11);
    assert.equal(await page.getAttribute('[data-result] >> nth=0', 'data-highlighted'), 'true');
    // Escape closes.
    await page.keyboard.press('Escape');
    await page.waitForSelector('[data-search-window]', { state: 'detached' });
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('a PDF whose link has expired previews its text; a note previews cleaned HTML', async () => {
    const { page, problems } = await openHub('#/');
    await page.waitForSelector('[data-knowledge-lanes] [data-feed-item]');
    await page.keyboard.press('Control+k');
    await page.click('[data-scope="documents"]');
    // The PDF is the newest document, highlighted first.
    await page.waitForSelector(`[data-result="document:${PDF.id}"][data-highlighted="true"]`);
    await page.waitForSelector('[data-search-preview] [data-preview="text"]');
    assert.equal(await page.textContent('[data-search-preview] [data-preview="text"]'), PDF.contentPreview);
    assert.equal(await page.$('[data-search-preview] img'), null);
    const asked = await page.evaluate(() => window.__bridgeCalls.filter((c) => c.name === 'refresh_signed_url').map((c) => c.args));
    assert.ok(asked.length > 0 && asked.every((a) => a.documentId === PDF.id));
    await screenshot(page, 'search-window.png');
    await page.click('[data-scope="notes"]');
    await page.waitForSelector('[data-search-preview] [data-preview="note"]');
    assert.equal(await page.innerHTML('[data-search-preview] [data-preview="note"]'), '<p>Inhalt</p>');
    assert.deepEqual(problems, []);
    await page.close();
  });
  // Each list of the hub held, then failing as an unreachable service does, then answered: the rows'
  // outline while it is read, the failure with its retry in the interface language, the count of the
  // failed list as unknown (never 0) while the others keep theirs, and the list back after the retry.
  const typeLabels = (page) => page.$$eval('[data-type-filter]', (all) => all.map((e) => e.textContent.trim()));
  const hubRows = [
    { list: 'documents', command: 'knowledge_list_documents', type: { de: 'Dokumente', en: 'Documents' }, item: MINE[0].id },
    { list: 'notes', command: 'notes_list', type: { de: 'Notizen', en: 'Notes' }, item: NOTES[0].id },
    { list: 'chats', command: 'list_sessions_for_search', type: { de: 'Chats', en: 'Chats' }, item: CHATS[0].id },
  ];
  for (const h of hubRows) {
    for (const locale of ['de', 'en']) {
      test(`the hub's ${h.list} (${locale}): loading, the failed read with its words, unknown count and retry, then the list`, async () => {
        const { page, problems } = await openHub('#/knowledge', `localStorage.setItem('corvella_locale', '${locale}');`, [h.command, UNREACHABLE_REFUSAL]);
        const unknown = locale === 'de' ? 'unbekannt' : 'unknown';
        await checkHeldRead(
          page,
          {
            view: `hub-${h.list}`,
            loading: '[data-view="knowledge-hub"] [data-placeholder-row]',
            failure: '[data-view="knowledge-hub"] [data-load-failed]',
            text: '[data-load-failed-text]',
            retry: '[data-action="hub-retry"]',
            ready: `[data-hub-item][data-item-id="${h.item}"]`,
            words: { de: 'Einige Einträge konnten nicht geladen werden', en: 'Some items could not be loaded' },
            whileFailed: async () => {
              const labels = await typeLabels(page);
              assert.ok(labels.includes(`${h.type[locale]} · ${unknown}`), labels.join(' | '));
              assert.ok(!labels.some((l) => l.endsWith(' · 0')), labels.join(' | '));
            },
            whenBack: async () => {
              const labels = await typeLabels(page);
              assert.ok(!labels.some((l) => l.endsWith(unknown)), labels.join(' | '));
            },
          },
          locale,
        );
        assert.deepEqual(problems, []);
        await page.close();
      });
    }
  }
});
