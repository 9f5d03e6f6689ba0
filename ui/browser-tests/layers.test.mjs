// The window's layers as a person at the keyboard meets them, in both languages and at the smallest and
// a usual window size, with real key presses: while an approval waits in its chat, an Escape meant for
// the search window, a menu or a dialog closes only that and the card still waits; Escape on the card
// itself refuses it; the menus work with the keyboard alone; the dialogs hold and return the focus;
// and no control of the page lies under the card. Every popup menu of the window, on the page that
// draws it, opens from the keyboard and chooses with it while a write approval waits. Screenshots are
// kept with the test output (layers-<de|en>-menu-<menu>.png: each menu open).

import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { describe, test } from 'node:test';
import {
  bridgeStandIn,
  chatAnswers,
  coveredControls,
  DICTATION_ON,
  noteWithRecording,
  PRACTICE_ANSWERS,
  RECORDING,
  sharedSuite,
  smallPdf,
  watchPage,
} from './harness.mjs';

const suite = sharedSuite();
const S = 's1';
const text = (t) => ({ type: 'text', text: t });
const MESSAGES = [
  { id: 'm1', role: 'user', content: [text('Lege die Terminart ab an.')], timestamp: '2026-12-18T08:00:00Z' },
  { id: 'm2', role: 'assistant', content: [text('Ich schlage diese Änderung vor.')], timestamp: '2026-12-18T08:00:05Z' },
];
const ORGS = [
  { id: 'o1', name: 'Praxis Nord', is_personal: true },
  { id: 'o2', name: 'Praxis Süd', is_personal: false },
];
const CARDS = {
  'write-approval': {
    event: 'vireon-write-approval-request',
    command: 'respond_to_write_approval',
    request: {
      request_id: 'w1',
      session_id: S,
      tool_name: 'vireon_import_terminarten',
      proposal: {
        statements: Array.from({ length: 4 }, () => ({ sql: 'INSERT INTO terminart (kuerzel, bezeichnung) VALUES ($1, $2)', params: ['AB', 'Akut'] })),
        created: 4,
        skipped: 0,
        errors: [],
        target: { host: 'db.praxis', port: 5432, database: 'vireon', username: 'praxis', kundennummer: '4711' },
        changes: [{ class: 'Terminart', kind: 'Insert', count: 4 }],
      },
    },
  },
  'local-action': {
    event: 'local-action-request',
    command: 'respond_to_local_action',
    request: {
      request_id: 'l1',
      session_id: S,
      recipe_id: 'vireon_client_check',
      integration: 'vireon',
      summary: 'Prüft Client und Server.',
      script: '#!/bin/sh\nvireon-client --version\n',
      resolved: { host: 'db.praxis' },
    },
  },
};
// A chat of sixty messages, a forms plan of twelve forms with their fields, and a write approval naming
// twenty-five forms.
const LONG_CHAT = Array.from({ length: 60 }, (_, i) => ({
  id: `l${i}`,
  role: i % 2 ? 'assistant' : 'user',
  content: [text(`Nachricht ${i + 1}: ${'Ein Satz über Formulare. '.repeat(6)}`)],
  timestamp: `2026-12-18T08:${String(i).padStart(2, '0')}:00Z`,
}));
const FORMS_RECIPE = 'vireon_forms_import';
const protocolLine = (o) => JSON.stringify({ v: 1, ...o });
const PLANNED = Array.from({ length: 12 }, (_, i) => `F${String(i + 1).padStart(2, '0')}`);
const TALL_PLAN = [
  protocolLine({
    event: 'batch_start',
    target: { host: 'db.praxis', database: 'vireon', kundennummer: '4711' },
    files: 12,
    update: false,
    mode: 'live',
    plan_id: 'plan-tall',
  }),
  ...PLANNED.flatMap((kuerzel, i) => [
    protocolLine({ event: 'form_start', file: `${kuerzel}.pdf`, i: i + 1, n: 12 }),
    protocolLine({ event: 'prefill', file: `${kuerzel}.pdf`, feldname: 'Name', command: '$PATNAME', page: 1, index: 0 }),
    protocolLine({ event: 'prefill', file: `${kuerzel}.pdf`, feldname: 'Geburtsdatum', command: '$GEBDAT', page: 1, index: 1 }),
    protocolLine({
      event: 'form_done',
      file: `${kuerzel}.pdf`,
      i: i + 1,
      n: 12,
      status: 'planned',
      kuerzel,
      title: `Formular ${kuerzel}`,
      fields: 2,
      kommandos: 2,
    }),
  ]),
  protocolLine({ event: 'batch_done', counts: { planned: 12 }, needs_owner: 0, reload: 'not_needed' }),
];
const TALL_CARD = {
  ...CARDS['write-approval'].request,
  request_id: 'w-tall',
  tool_name: 'vireon_import_forms',
  forms: Array.from({ length: 25 }, (_, i) => ({ kuerzel: `F${String(i + 1).padStart(2, '0')}`, title: 'Einwilligung', created: 9 })),
};
const SIZES = [
  [1280, 800],
  [900, 640],
];

// The shell at `address` (the chat by default), once `ready` shows (for the chat, its composer): `hub`
// switches the knowledge hub on; `messages` are the chat's; `answers` as data, added to or replacing the
// chat's; `source`, when given, the source of an object whose answers may be functions of the arguments;
// `storage`, the page's stored choices.
async function openShell({
  locale,
  width,
  height,
  hub = false,
  address = `#/chat/${S}`,
  messages = MESSAGES,
  answers = {},
  source = '{}',
  storage = {},
  ready = address === `#/chat/${S}` ? `[data-chat-view="${S}"] [data-composer-text]` : undefined,
}) {
  const page = await suite.browser.context.newPage();
  const problems = await watchPage(page);
  await page.addInitScript(
    ([answers, loc, hubOn, stored]) => {
      window.__bridgeAnswers = answers;
      localStorage.setItem('flag:KNOWLEDGE_HUB', hubOn ? 'true' : 'false');
      localStorage.setItem('corvella_locale', loc);
      localStorage.setItem('corvella-sidebar-collapsed', 'false');
      for (const [k, v] of Object.entries(stored)) localStorage.setItem(k, v);
    },
    [
      {
        ...chatAnswers(S, 'Terminarten', messages),
        list_user_organizations: ORGS,
        respond_to_write_approval: null,
        respond_to_local_action: null,
        get_app_version: '0.2.14',
        list_connectors: [],
        ...answers,
      },
      locale,
      hub,
      storage,
    ],
  );
  await page.addInitScript(bridgeStandIn);
  await page.addInitScript(`Object.assign(window.__bridgeAnswers, ${source});`);
  await page.setViewportSize({ width, height });
  await page.goto(`${suite.server.origin}/index.html${address}`);
  if (ready) await page.waitForSelector(ready);
  const emit = (event, payload) => page.evaluate(([e, p]) => window.__bridgeEmit(e, p), [event, payload]);
  const waitListening = (event) => page.waitForFunction((e) => window.__bridgeCalls.some((c) => c.name === 'event:listen' && c.args.event === e), event);
  const decisions = (command) => page.evaluate((c) => window.__bridgeCalls.filter((call) => call.name === c).map((call) => call.args.approved), command);
  const pageErrors = () => problems.filter((p) => p.startsWith('error:'));
  return { page, emit, waitListening, answers: decisions, pageErrors };
}

async function keep(page, name) {
  const dir = process.env.CORVELLA_UI_ARTIFACTS;
  if (!dir) return;
  mkdirSync(dir, { recursive: true });
  await page.screenshot({ path: join(dir, `${name}.png`) });
}

const focusIn = (page, selector) => page.evaluate((sel) => !!document.activeElement?.closest(sel), selector);
const focused = (page, selector) => page.evaluate((sel) => document.activeElement?.matches(sel) ?? false, selector);

// Presses Tab (and Shift+Tab) `times` times each; whether the focus stayed inside `selector` throughout.
async function tabsStayIn(page, selector, times = 10) {
  for (const key of ['Tab', 'Shift+Tab'])
    for (let i = 0; i < times; i++) {
      await page.keyboard.press(key);
      if (!(await focusIn(page, selector))) return `${key} #${i + 1} left for ${await page.evaluate(() => document.activeElement?.outerHTML.slice(0, 80))}`;
    }
  return true;
}

// A menu opened from its button by `key` has the focus on its first item; the arrows, Home and End
// move; Escape closes it and gives the focus back to the button; Tab closes it as well and goes on to
// what follows the button in the focus order, as the menu stood right after it.
async function menuByKeyboard(page, opener, menu, key) {
  await page.focus(opener);
  await page.keyboard.press(key);
  await page.waitForSelector(menu);
  const items = `${menu} [role^="menuitem"]`;
  const count = await page.$$eval(items, (all) => all.length);
  assert.ok(count >= 1, `${menu} has no items`);
  const at = () => page.evaluate((sel) => [...document.querySelectorAll(sel)].indexOf(document.activeElement), items);
  assert.equal(await at(), 0, `${menu}: the focus on its first item`);
  await page.keyboard.press('ArrowDown');
  assert.equal(await at(), 1 % count);
  await page.keyboard.press('End');
  assert.equal(await at(), count - 1);
  await page.keyboard.press('ArrowDown');
  assert.equal(await at(), 0, 'ArrowDown wraps');
  await page.keyboard.press('ArrowUp');
  assert.equal(await at(), count - 1, 'ArrowUp wraps');
  await page.keyboard.press('Home');
  assert.equal(await at(), 0);
  await page.keyboard.press('Escape');
  await page.waitForSelector(menu, { state: 'detached' });
  assert.ok(await focused(page, opener), `${menu}: Escape gives the focus back to its opener`);
  await page.keyboard.press('Tab');
  await page.evaluate(() => (document.activeElement.dataset.afterOpener = ''));
  await page.focus(opener);
  await page.keyboard.press('ArrowDown');
  await page.waitForSelector(menu);
  await page.keyboard.press('Tab');
  await page.waitForSelector(menu, { state: 'detached' });
  const next = await page.evaluate(() => {
    const at = document.activeElement;
    const was = at?.dataset.afterOpener === '';
    document.querySelectorAll('[data-after-opener]').forEach((el) => delete el.dataset.afterOpener);
    return was || at?.outerHTML.slice(0, 80);
  });
  assert.equal(next, true, `${menu}: Tab goes on to what follows the opener`);
}

describe('the window layers with an approval waiting', () => {
  for (const locale of ['de', 'en'])
    for (const [width, height] of SIZES)
      for (const [kind, card] of Object.entries(CARDS)) {
        test(`Escape closes only the layer it was meant for, the ${kind} card still waits (${locale}, ${width}×${height})`, async () => {
          const { page, emit, waitListening, answers, pageErrors } = await openShell({ locale, width, height });
          const cardSel = `[data-dialog="${kind}"]`;
          const name = (what) => `layers-${locale}-${width}x${height}-${kind}-${what}`;
          await waitListening(card.event);
          await emit(card.event, card.request);
          await page.waitForSelector(cardSel);

          // The card stands in the chat's column above the composer: nothing of the page lies under it,
          // and its heading is in view.
          assert.deepEqual(await coveredControls(page, 'body', { clipToWindow: true }), []);
          const placed = await page.evaluate((sel) => {
            const c = document.querySelector(sel).getBoundingClientRect();
            const composer = document.querySelector('[data-composer-text]').getBoundingClientRect();
            const heading = document.querySelector(`${sel} [data-approval-heading]`).getBoundingClientRect();
            const sidebar = document.querySelector('[data-shell="main"] > *').getBoundingClientRect();
            return {
              above: c.bottom <= composer.top,
              besideSidebar: c.left >= sidebar.right,
              headingInView: heading.top >= 0 && heading.bottom <= innerHeight,
            };
          }, cardSel);
          assert.deepEqual(placed, { above: true, besideSidebar: true, headingInView: true });
          await keep(page, name('waiting'));

          // The search window: Ctrl+K opens it with the focus inside, Tab stays inside, Escape closes
          // it and gives the focus back.
          await page.focus(`${cardSel} [data-deny]`);
          await page.keyboard.press('Control+k');
          await page.waitForSelector('[data-search-window]');
          assert.ok(await focusIn(page, '[data-search-window]'));
          assert.equal(await tabsStayIn(page, '[data-search-window]'), true);
          await keep(page, name('search'));
          await page.keyboard.press('Escape');
          await page.waitForSelector('[data-search-window]', { state: 'detached' });
          assert.ok(await focused(page, `${cardSel} [data-deny]`), 'the focus is back on the card');
          assert.deepEqual(await answers(card.command), []);
          await page.waitForSelector(cardSel);

          // The menus, with the keyboard alone.
          await menuByKeyboard(page, '[data-action="user-menu"]', '[data-user-menu]', 'Enter');
          await menuByKeyboard(page, '[data-org-switcher]', '[data-org-list]', 'ArrowDown');
          // The user menu stays the topmost layer while open: Escape closes it and nothing else.
          await page.focus('[data-action="user-menu"]');
          await page.keyboard.press('Space');
          await page.waitForSelector('[data-user-menu]');
          await keep(page, name('user-menu'));
          await page.keyboard.press('Escape');
          await page.waitForSelector('[data-user-menu]', { state: 'detached' });
          assert.deepEqual(await answers(card.command), []);

          // The settings window, opened from the user menu with the keyboard: it holds the focus and
          // Escape gives it back to the user menu's button.
          await page.keyboard.press('Enter');
          await page.waitForSelector('[data-user-menu]');
          await page.keyboard.press('Enter');
          await page.waitForSelector('[data-settings-window]');
          assert.ok(await focusIn(page, '[data-settings-window]'));
          assert.equal(await tabsStayIn(page, '[data-settings-window]'), true);
          assert.equal(await page.evaluate((sel) => document.querySelector(sel).closest('[inert]') !== null, cardSel), true, 'the card behind is inert');
          await keep(page, name('settings'));
          await page.keyboard.press('Escape');
          await page.waitForSelector('[data-settings-window]', { state: 'detached' });
          assert.ok(await focused(page, '[data-action="user-menu"]'));
          assert.deepEqual(await answers(card.command), []);
          await page.waitForSelector(cardSel);

          // Escape on the card itself refuses it, as Cancel does.
          await page.focus(`${cardSel} [data-deny]`);
          await page.keyboard.press('Escape');
          await page.waitForSelector(cardSel, { state: 'detached' });
          assert.deepEqual(await answers(card.command), [false]);
          assert.deepEqual(pageErrors(), []);
          await page.close();
        });
      }

  // A long chat or an empty one, a forms plan of many forms in its console and answers card above the
  // composer, and a write approval naming every form: the card opens with its heading and tool line in
  // view, the console scrolls between the card and the composer, and nothing of the sidebar or of what
  // stands above the composer is covered.
  for (const [chat, messages] of Object.entries({ long: LONG_CHAT, empty: [] }))
    for (const [width, height] of SIZES)
      test(`a tall card in ${chat === 'long' ? 'a long' : 'an empty'} chat with a forms plan opens with its heading in view (${width}×${height})`, async () => {
        const { page, emit, waitListening, pageErrors } = await openShell({ locale: 'de', width, height, messages });
        await waitListening('local-action-line');
        await emit('local-action-run-started', { recipe_id: FORMS_RECIPE });
        for (const line of TALL_PLAN) await emit('local-action-line', { recipe_id: FORMS_RECIPE, line });
        await emit('local-action-run-finished', { recipe_id: FORMS_RECIPE, ok: true });
        await page.waitForSelector('[data-chat-view] [data-forms-console] [data-answers-card]');
        await waitListening(CARDS['write-approval'].event);
        await emit(CARDS['write-approval'].event, TALL_CARD);
        const card = '[data-dialog="write-approval"]';
        await page.waitForSelector(`${card} [data-approval-form="F25"]`);
        const placed = await page.evaluate((sel) => {
          const c = document.querySelector(sel);
          const list = document.querySelector('[data-chat-view]').getBoundingClientRect();
          const shown = (e) => {
            const r = e.getBoundingClientRect();
            const hit = document.elementFromPoint(r.left + Math.min(12, r.width / 2), r.top + r.height / 2);
            return r.height > 0 && r.top >= list.top && r.bottom <= list.bottom && !!hit && c.contains(hit);
          };
          const at = c.getBoundingClientRect();
          const composer = document.querySelector('[data-composer-text]').getBoundingClientRect();
          const extras = document.querySelector('[data-composer-extras]');
          return {
            heading: shown(c.querySelector('[data-approval-heading]')),
            tool: shown(c.querySelector('[data-tool-name]')),
            besideSidebar: at.left >= document.querySelector('[data-sidebar]').getBoundingClientRect().right,
            composerBelow: composer.top >= at.bottom && composer.bottom <= innerHeight,
            consoleScrolls: !!extras && extras.scrollHeight > extras.clientHeight && extras.clientHeight > 0,
          };
        }, card);
        assert.deepEqual(placed, { heading: true, tool: true, besideSidebar: true, composerBelow: true, consoleScrolls: true });
        for (const part of ['[data-sidebar]', '[data-composer-stack]']) assert.deepEqual(await coveredControls(page, part, { clipToWindow: true }), []);
        await keep(page, `layers-${width}x${height}-tall-card-${chat}-chat`);
        assert.deepEqual(pageErrors(), []);
        await page.close();
      });

  for (const locale of ['de', 'en'])
    test(`the chat's "more options" menu works with the keyboard alone and the composer shows its focus (${locale})`, async () => {
      const { page, pageErrors } = await openShell({ locale, width: 1280, height: 800 });
      const shadow = () => page.$eval('[data-composer-text]', (el) => getComputedStyle(el).boxShadow);
      await page.$eval('[data-composer-text]', (el) => el.blur());
      const resting = await shadow();
      await page.focus('[data-composer-text]');
      assert.notEqual(await shadow(), resting, 'the composer shows a focus mark');
      await keep(page, `layers-${locale}-composer-focus`);
      await menuByKeyboard(page, '[data-more-options]', `[data-chat-view="${S}"] [role="menu"]`, 'Enter');
      assert.deepEqual(pageErrors(), []);
      await page.close();
    });
});

// The menus of the window, each on the page that draws it, with what choosing an item does.
const LONG_TEXT = Array.from({ length: 520 }, (_, i) => `Wort${i}`).join(' ');
const DOC_ID = '4a1b2c3d-5e6f-4a7b-8c9d-0e1f2a3b4c5d';
const HUB_DOC = {
  id: DOC_ID,
  versionId: '9f8e7d6c-5b4a-4c3d-8e2f-1a0b9c8d7e6f',
  revision: 3,
  title: 'Befund',
  content: '<p>Erster Absatz</p>',
  content_format: 'html',
  tags: [],
  fileType: null,
  capabilities: { canEdit: true, canShare: true, canDelete: true },
  updatedAt: '2026-01-01T10:00:00Z',
  createdByName: 'Anna',
  sharedWithRoles: [],
  sharedWithUsers: [],
  sourceSessionId: null,
  isShared: false,
  isStale: false,
};
const HUB_ANSWERS = {
  list_sessions_for_search: [{ id: S, title: 'Terminarten', updated_at: '2026-12-18T08:00:05Z', preview: '' }],
  notes_list: { notes: [], nextCursor: null },
  note_draft_list: [],
  knowledge_list_documents: { documents: [HUB_DOC], hasMore: false, nextCursor: null, total: 1 },
  documents_capabilities: { can_delete: true, can_edit: true, can_share: true },
  environment_info: { name: 'test', release: false, webUrl: 'https://web.test' },
};
const MEMBER_ORGS = [
  { id: 'o1', name: 'Praxis Nord', slug: 'praxis-nord', is_personal: true, role: 'owner', member_count: 2, created_at: '2025-01-02T08:00:00Z' },
  { id: 'o2', name: 'Praxis Süd', slug: 'praxis-sued', is_personal: false, role: 'member', member_count: 1, created_at: '2025-02-02T08:00:00Z' },
];
const ORG_ANSWERS = {
  list_user_organizations: MEMBER_ORGS,
  get_current_user_id: 'u1',
  get_default_organization_id: 'o1',
  get_pending_organization_invites: [],
  list_organization_members: [
    { user_id: 'u1', email: 'anna@example.test', full_name: 'Anna Berg', role: 'owner', joined_at: '2025-01-02T08:00:00Z' },
    { user_id: 'u2', email: 'bernd@example.test', full_name: null, role: 'member', joined_at: '2025-01-03T08:00:00Z' },
  ],
  change_member_role: null,
};
const ORG_SOURCE = `{ get_organization_details: ({ id }) => (${JSON.stringify(
  Object.fromEntries(
    MEMBER_ORGS.map((o) => [o.id, { id: o.id, name: o.name, slug: o.slug, is_personal: o.is_personal, created_at: o.created_at, updated_at: o.created_at }]),
  ),
)})[id] }`;
const openOrganizationDetail = async (page) => {
  await page.click('[data-org-card="o1"] [data-action="open"]');
  await page.waitForSelector('[data-org-view="detail"] [data-org-detail="o1"] [data-member="u2"]');
};
const bridgeCalled = (name, args) => async (page) => {
  await page.waitForFunction((n) => window.__bridgeCalls.some((c) => c.name === n), name);
  if (args) assert.deepEqual(await page.evaluate((n) => window.__bridgeCalls.filter((c) => c.name === n).map((c) => c.args), name), [args]);
};
const addressIs = (hash) => (page) => page.waitForFunction((h) => location.hash === h, hash);
// The document page, its text open for editing.
const DOCUMENT_PAGE = {
  address: `#/documents/${DOC_ID}`,
  answers: { documents_share: null },
  source: `{
    documents_read: () => ({ document: ${JSON.stringify(HUB_DOC)} }),
    documents_edit_start: () => ({ versionId: '1a2b3c4d-0000-4000-8000-000000000001', revision: 3, updatedAt: '2026-01-02T10:00:00Z' }),
  }`,
};
// A modal dialog (the approval card is a dialog of the page, not a modal one).
const MODAL = ':is([role="dialog"], [role="alertdialog"])[aria-modal="true"]';

// name, where (shell options), ready (what the page shows before), opener, menu, choose (the item
// chosen: a selector, or its place in the menu) and chosen (what choosing it does). A choice that opens
// a dialog names it in `dialog`: Escape closes the dialog alone and gives the focus back to the opener.
const MENUS = [
  {
    name: 'user-menu',
    opener: '[data-action="user-menu"]',
    menu: '[data-user-menu]',
    choose: '[data-action="settings"]',
    dialog: '[data-settings-window]',
  },
  {
    name: 'new-menu',
    where: { hub: true, address: '#/knowledge', answers: HUB_ANSWERS },
    opener: '[data-sidebar] [data-nav="new"]',
    menu: '[data-new-menu]',
    choose: 0,
    chosen: addressIs('#/'),
  },
  {
    name: 'organisation-switcher',
    opener: '[data-org-switcher]',
    menu: '[data-org-list]',
    choose: '[data-org-id="o2"]',
    chosen: (page) => page.waitForFunction(() => document.querySelector('[data-active-org]')?.textContent === 'Praxis Süd'),
    // The window is drawn afresh for the organisation chosen, without the card of the other one's chat
    // (which is not answered).
    drawsAfresh: true,
  },
  {
    name: 'feed-row',
    where: { hub: true, answers: HUB_ANSWERS },
    opener: `[data-feed-item="chat:${S}"] [aria-haspopup="menu"]`,
    menu: `[data-feed-item="chat:${S}"] [role="menu"]`,
    choose: 1,
    dialog: MODAL,
  },
  {
    name: 'more-options',
    opener: '[data-more-options]',
    menu: `[data-chat-view="${S}"] [role="menu"]`,
    choose: 1,
    dialog: MODAL,
  },
  {
    name: 'hub-card',
    where: { hub: true, address: '#/knowledge', answers: HUB_ANSWERS },
    opener: `[data-view="knowledge-hub"] [data-doc-menu="${DOC_ID}"] > button`,
    menu: `[data-view="knowledge-hub"] [data-doc-menu="${DOC_ID}"] [role="menu"]`,
    // Download, copy link, rename, delete: rename opens its dialog.
    choose: 2,
    dialog: MODAL,
  },
  {
    name: 'dictation-history',
    where: {
      address: '#/dictation',
      answers: {
        dictation_history_list: {
          items: [{ id: 'h1', text: 'Befund diktiert', outcome: 'inserted', language: 'de', createdAt: '2026-12-18T08:00:00Z' }],
          nextCursor: null,
        },
      },
    },
    ready: '[data-history-item="h1"]',
    opener: '[data-history-menu]',
    menu: '[data-view="dictation"] header [role="menu"]',
    choose: '[data-history-delete-all]',
    dialog: MODAL,
  },
  {
    name: 'dictation-entry',
    where: {
      address: '#/dictation',
      answers: {
        dictation_history_list: {
          items: [{ id: 'h1', text: 'Befund diktiert', outcome: 'inserted', language: 'de', createdAt: '2026-12-18T08:00:00Z' }],
          nextCursor: null,
        },
      },
    },
    opener: '[data-history-item-menu="h1"]',
    menu: '[data-history-item="h1"] [role="menu"]',
    choose: '[data-history-delete="h1"]',
    dialog: MODAL,
  },
  {
    name: 'knowledge-create',
    where: { address: '#/knowledge' },
    opener: '[data-view="knowledge-page"] [data-create-menu]',
    menu: '[data-view="knowledge-page"] [role="menu"]',
    choose: 1,
    dialog: `${MODAL}:has([data-dialog="upload"])`,
  },
  {
    name: 'document-export',
    messages: [...MESSAGES, { id: 'm3', role: 'user', content: [text(LONG_TEXT)], timestamp: '2026-12-18T08:01:00Z' }],
    ready: async (page) => {
      await page.focus('[data-long-message]');
      await page.keyboard.press('Enter');
    },
    opener: '[data-document-panel] [data-panel-export]',
    menu: '[data-document-panel] [role="menu"]',
    choose: 0,
    chosen: bridgeCalled('knowledge_pdf'),
  },
  {
    name: 'organisation-actions',
    where: { address: '#/organizations', answers: ORG_ANSWERS, source: ORG_SOURCE },
    ready: openOrganizationDetail,
    opener: '[data-action="org-actions"]',
    menu: '[data-org-actions]',
    choose: '[data-action="delete"]',
    dialog: '[data-dialog="delete-organization"]',
  },
  {
    name: 'member-role',
    where: { address: '#/organizations', answers: ORG_ANSWERS, source: ORG_SOURCE },
    ready: openOrganizationDetail,
    opener: '[data-member="u2"] [data-role-button]',
    menu: '[data-role-menu]',
    choose: '[data-role-option="admin"]',
    chosen: bridgeCalled('change_member_role', { id: 'o1', userId: 'u2', input: { role: 'admin' } }),
  },
  {
    name: 'sharing',
    where: DOCUMENT_PAGE,
    opener: '[data-action="sharing"]',
    menu: '[data-sharing] [role="menu"]',
    choose: '[data-choice="shared"]',
    chosen: async (page) => {
      await page.waitForSelector('[data-sharing="shared"]');
      await bridgeCalled('documents_share')(page);
    },
  },
  {
    name: 'chat-row',
    where: { address: '#/chats', answers: { update_session_title: null, delete_session: null } },
    opener: `[data-content] [data-session-menu="${S}"]`,
    menu: `[data-content] li:has([data-session-menu="${S}"]) [role="menu"]`,
    // Rename, delete: rename opens its dialog.
    choose: 0,
    dialog: `${MODAL}:has([data-rename-input])`,
  },
  {
    name: 'editor-style',
    where: DOCUMENT_PAGE,
    ready: '.ProseMirror p',
    opener: '[data-editor-toolbar] [data-toolbar-item="style"] button',
    menu: 'body > [role="menu"][data-menu]',
    // Normal text, heading 1, 2, 3: the paragraph becomes a heading.
    choose: 1,
    chosen: (page) => page.waitForSelector('.ProseMirror h1'),
  },
];

// Moves through the open menu with ArrowDown to the item `choose` names and presses Enter on it.
async function chooseByKeyboard(page, menu, choose) {
  const items = `${menu} [role^="menuitem"]`;
  const wanted =
    typeof choose === 'number'
      ? await page.$$eval(items, (all, i) => (all[i] ? i : -1), choose)
      : await page.$$eval(items, (all, sel) => all.findIndex((el) => el.matches(sel)), choose);
  assert.ok(wanted >= 0, `${menu} holds no item ${choose}`);
  for (let i = 0; i < wanted; i++) await page.keyboard.press('ArrowDown');
  assert.equal(await page.evaluate(([sel, i]) => document.querySelectorAll(sel)[i] === document.activeElement, [items, wanted]), true);
  await page.keyboard.press('Enter');
  await page.waitForSelector(menu, { state: 'detached' });
}

describe('every popup menu with the keyboard alone, with a write approval waiting', () => {
  const card = CARDS['write-approval'];
  for (const locale of ['de', 'en'])
    for (const m of MENUS)
      test(`${m.name}: Enter, Space and ArrowDown open it, the keys move, Enter chooses, Escape closes only it (${locale})`, async () => {
        const where = { address: `#/chat/${S}`, ...m.where };
        const inChat = where.address === `#/chat/${S}`;
        const answers = { ...(m.messages ? chatAnswers(S, 'Terminarten', m.messages) : {}), ...where.answers };
        const { page, emit, waitListening, answers: answered, pageErrors } = await openShell({ locale, width: 1280, height: 800, ...where, answers });
        const cardSel = '[data-dialog="write-approval"]';
        // The card belongs to the chat on screen, or (outside a chat) to none: it waits on every page.
        await waitListening(card.event);
        const request = { ...card.request };
        if (!inChat) delete request.session_id;
        await emit(card.event, request);
        await page.waitForSelector(cardSel);
        if (typeof m.ready === 'function') await m.ready(page);
        else if (m.ready) await page.waitForSelector(m.ready);
        await page.waitForSelector(m.opener);
        assert.equal(await page.evaluate(() => document.documentElement.lang), locale);
        const stillWaits = async (what) => {
          assert.deepEqual(await answered(card.command), [], `${what}: the card was answered`);
          assert.ok(await page.$(cardSel), `${what}: the card is gone`);
        };

        // Each key of the menu button opens it on its first item; the arrows, Home and End move; Escape
        // closes the menu alone and gives the focus back; Tab closes it and goes on past its opener.
        for (const key of ['Enter', 'Space', 'ArrowDown']) {
          await menuByKeyboard(page, m.opener, m.menu, key);
          await stillWaits(`${key}, then Escape`);
        }
        await page.focus(m.opener);
        await page.keyboard.press('Enter');
        await page.waitForSelector(m.menu);
        await keep(page, `layers-${locale}-menu-${m.name}`);

        await chooseByKeyboard(page, m.menu, m.choose);
        if (m.chosen) await m.chosen(page);
        if (m.dialog) {
          await page.waitForSelector(m.dialog);
          await page.keyboard.press('Escape');
          await page.waitForSelector(m.dialog, { state: 'detached' });
          assert.ok(
            await focused(page, m.opener),
            `${m.name}: the dialog gives the focus back to the menu's opener, not to ${await page.evaluate(() => document.activeElement?.outerHTML.slice(0, 80))}`,
          );
        }
        if (m.drawsAfresh) assert.deepEqual(await answered(card.command), []);
        else await stillWaits('the choice');
        assert.deepEqual(pageErrors(), []);
        await page.close();
      });
});

// ---- The modal dialogs, the refused card and the views, each with a card waiting --------------------

const hoursAgo = (h) => new Date(Date.now() - h * 3_600_000).toISOString();
const DOC = 'd0000000-0000-4000-8000-000000000000';
const NOTE = 'a0000000-0000-4000-8000-000000000000';
const NOTES = [{ id: NOTE, title: 'Notiz', preview: 'Text', updatedAt: hoursAgo(3), coverImageId: null }];
const DOCS = [
  {
    id: DOC,
    versionId: 'v1',
    title: 'Handbuch',
    content: '<p>Handbuch</p>',
    tags: [],
    sharedWithRoles: [],
    sharedWithUsers: [],
    isShared: false,
    isStale: false,
    updatedAt: hoursAgo(4),
    createdBy: 'u1',
  },
];
// Every view's lists answered: the notes, the knowledge base and what may be done with its documents.
const LISTS = {
  answers: {
    notes_list: { notes: NOTES, nextCursor: null },
    note_draft_list: [],
    knowledge_list_documents: { documents: DOCS, hasMore: false, nextCursor: null, total: 1 },
    knowledge_get_document: DOCS[0],
    documents_delete: null,
    get_current_user_id: 'u0',
    update_session_title: null,
    delete_session: null,
  },
  source: `{ documents_capabilities_many: ({ ids }) => ids.map((id) => ({ document_id: id, can_delete: true, can_edit: true, can_share: true })) }`,
};
const FORMS = PRACTICE_ANSWERS;
const FORMS_SOURCE = `{
  forms_inspect_refs: ({ refIds }) =>
    refIds.map((id) => ({ ref_id: id, name: 'Anmeldung.pdf', bytes: 900, too_large: false, is_pdf: true, unreadable: null, from_folder: null, summary: null })),
}`;
const PICTURE = Buffer.from('<svg xmlns="http://www.w3.org/2000/svg" width="240" height="160"><rect width="240" height="160" fill="#2f6f4f"/></svg>').toString(
  'base64',
);
// The chat of the dialogs: the person sent a form and a picture.
const SENT_MESSAGES = [
  {
    id: 'u1',
    role: 'user',
    content: [
      text('Hier das Formular und ein Bild'),
      { type: 'document', title: 'Anmeldung.pdf', source: { type: 'base64', media_type: 'application/pdf', data: smallPdf('Anmeldung').toString('base64') } },
      { type: 'image', source: { type: 'base64', media_type: 'image/svg+xml', data: PICTURE } },
    ],
    timestamp: '2026-12-18T08:00:00Z',
  },
  { id: 'a1', role: 'assistant', content: [text('Danke, ich sehe das Formular.')], timestamp: '2026-12-18T08:00:05Z' },
];
const SENT_CHAT = { answers: { ...FORMS, load_session: { id: S, title: 'Formular', messages: SENT_MESSAGES } }, source: FORMS_SOURCE };
// Dictation set up, with a history entry and a dictionary word.
const DICTATION_PAGES = {
  ...DICTATION_ON,
  dictation_history_list: {
    items: [{ id: 'h1', text: 'Befund diktiert', outcome: 'inserted', language: 'de', createdAt: hoursAgo(1) }],
    nextCursor: null,
  },
  dictation_vocabulary_list: { entries: [{ id: 'v1', content: 'Ibuprofen', soundsLike: ['ibu profen'] }], limit: 200 },
};
const ORGANIZATION = {
  list_user_organizations: [{ id: 'o1', name: 'Praxis Nord', is_personal: false, role: 'owner' }],
  get_organization_details: { id: 'o1', name: 'Praxis Nord', slug: 'praxis-nord', is_personal: false, created_at: hoursAgo(90), updated_at: hoursAgo(9) },
  list_organization_members: [{ user_id: 'u0', email: 'anna@example.test', full_name: null, role: 'owner', joined_at: hoursAgo(50) }],
};
const RECORDING_NOTE = noteWithRecording(NOTE);

// Where a case opens: its address, the view's answers and the state it waits for.
const at = (address, ready, extra = {}) => ({
  address,
  ready,
  answers: { ...LISTS.answers, ...extra.answers },
  source: extra.source ?? LISTS.source,
  storage: extra.storage ?? {},
});
// The chat's row menu in the chats list (the sidebar holds a list of its own).
const CHATS_ROW = `[data-content] [data-session-menu="${S}"]`;
const IN_CHAT = at(`#/chat/${S}`, `[data-chat-view="${S}"] [data-composer-text]`, SENT_CHAT);
// The opener has the focus: Enter opens its menu, whose item `item` is then chosen.
const fromMenu = (item) => async (page) => {
  await page.keyboard.press('Enter');
  await page.click(item);
};
const press = (key) => (page) => page.keyboard.press(key);
const openSettings = (section) => async (page) => {
  await page.click('[data-action="user-menu"]');
  await page.click('[data-user-menu] [data-action="settings"]');
  await page.click(`[data-settings-nav="${section}"]`);
  await page.waitForSelector(`[data-settings-window="${section}"]`);
};
const openConnector = async (page) => {
  await openSettings('connectors')(page);
  await page.click('[data-connector="vireon"]');
  await page.waitForSelector('[data-connector-detail] [data-connection="a"]');
};

// Every modal dialog as a person opens it: where, what is done first (`before`), the control that opens
// it (`opener`, focused, then `open`), the dialog and what shows once it is ready; a dialog Escape may
// not close names the button that does (`keptByEscape`). The form import takes its offer away while
// it asks (`openerGoes`): there is no opener to return to, and the focus goes where the row names (the
// offer's button, come back), never into a waiting card, where a second Escape would refuse it.
const DIALOGS = [
  { name: 'search-window', at: IN_CHAT, opener: '[data-composer-text]', open: press('Control+k'), dialog: '[data-search-window]' },
  {
    name: 'settings-window',
    at: IN_CHAT,
    opener: '[data-action="user-menu"]',
    open: fromMenu('[data-user-menu] [data-action="settings"]'),
    dialog: '[data-settings-window]',
  },
  {
    name: 'sign-out',
    at: at(`#/chat/${S}`, `[data-chat-view="${S}"] [data-composer-text]`, { answers: { note_draft_list: [{ note_id: 'n-1', title: 'Befund' }] } }),
    opener: '[data-action="user-menu"]',
    open: fromMenu('[data-user-menu] [data-action="logout"]'),
    dialog: '[data-sign-out="unsent"]',
  },
  {
    name: 'image-window',
    at: IN_CHAT,
    opener: 'article[data-message-id="u1"] [data-attachment] >> nth=1',
    open: press('Enter'),
    dialog: '[data-image-window]',
  },
  {
    name: 'save-to-knowledge',
    at: IN_CHAT,
    opener: '[data-more-options]',
    open: fromMenu(`[data-chat-view="${S}"] [role="menu"] [role="menuitem"] >> nth=1`),
    dialog: '[data-save-dialog]',
  },
  {
    name: 'forms-practice',
    at: IN_CHAT,
    opener: '[data-offer-card="lastPdfs"] [data-offer-import]',
    open: press('Enter'),
    dialog: '[data-dialog="import-target"]',
    ready: '[data-dialog="import-target"] [data-saved-connection="a"] input:checked',
    openerGoes: '[data-offer-card="lastPdfs"] [data-offer-import]',
  },
  {
    name: 'forms-consent',
    at: IN_CHAT,
    opener: '[data-offer-card="lastPdfs"] [data-offer-import]',
    open: async (page) => {
      await page.keyboard.press('Enter');
      await page.waitForSelector('[data-dialog="import-target"] [data-saved-connection="a"] input:checked');
      await page.click('[data-use-practice]');
    },
    dialog: '[data-dialog="form-consent"]',
    openerGoes: '[data-offer-card="lastPdfs"] [data-offer-import]',
  },
  {
    name: 'chat-rename',
    at: at('#/chats', CHATS_ROW),
    opener: CHATS_ROW,
    open: async (page) => {
      await page.keyboard.press('Enter');
      await page.click(`[data-content] li:has([data-session-menu="${S}"]) div.absolute button >> nth=0`);
    },
    dialog: '[role="dialog"]:has([data-rename-input])',
  },
  {
    name: 'chat-delete',
    at: at('#/chats', CHATS_ROW),
    opener: CHATS_ROW,
    open: async (page) => {
      await page.keyboard.press('Enter');
      await page.click(`[data-content] li:has([data-session-menu="${S}"]) div.absolute button >> nth=1`);
    },
    dialog: '[role="dialog"]:has([data-confirm-delete])',
  },
  {
    name: 'connector-reset',
    at: at(`#/chat/${S}`, `[data-chat-view="${S}"] [data-composer-text]`, { answers: FORMS }),
    before: openConnector,
    opener: '[data-connector-detail] [data-reset]',
    open: press('Enter'),
    dialog: '[data-reset-confirm]',
    // The reset is answered by its buttons only.
    keptByEscape: '[data-reset-cancel]',
  },
  {
    name: 'practice-forget-all',
    at: at(`#/chat/${S}`, `[data-chat-view="${S}"] [data-composer-text]`, { answers: FORMS }),
    before: openConnector,
    opener: '[data-forget-all]',
    open: press('Enter'),
    dialog: '[data-forget-confirm]',
  },
  {
    name: 'microphone-test',
    at: at(`#/chat/${S}`, `[data-chat-view="${S}"] [data-composer-text]`, { answers: DICTATION_PAGES }),
    before: openSettings('dictation'),
    opener: '[data-dictation-test]',
    open: press('Enter'),
    dialog: '[data-mic-test]',
  },
  {
    name: 'dictionary-remove',
    at: at('#/dictation/dictionary', '[data-entry-remove="v1"]', { answers: DICTATION_PAGES }),
    opener: '[data-entry-remove="v1"]',
    open: press('Enter'),
    dialog: '[role="alertdialog"]:has([data-confirm-cancel])',
  },
  {
    name: 'knowledge-document',
    at: at('#/knowledge', `[data-doc-card="${DOC}"] > button`),
    opener: `[data-doc-card="${DOC}"] > button`,
    open: press('Enter'),
    dialog: '[data-dialog="document"]',
  },
  {
    name: 'knowledge-delete',
    at: at('#/knowledge', `[data-doc-card="${DOC}"] > button`),
    before: async (page) => {
      await page.click(`[data-doc-card="${DOC}"] > button`);
      await page.waitForSelector('[data-dialog="document"]');
    },
    opener: '[data-dialog="document"] button.text-red-600',
    open: press('Enter'),
    dialog: '[aria-modal="true"]:has(button.bg-red-600):not([data-dialog="document"])',
  },
  {
    name: 'knowledge-create',
    at: at('#/knowledge', '[data-view="knowledge-page"] [data-create-menu]'),
    opener: '[data-view="knowledge-page"] [data-create-menu]',
    open: fromMenu('[data-view="knowledge-page"] [role="menuitem"] >> nth=0'),
    dialog: '[aria-modal="true"]:has(input)',
  },
  {
    name: 'note-delete',
    at: at('#/notes', `[data-note-menu="${NOTE}"]`),
    opener: `[data-note-menu="${NOTE}"]`,
    open: fromMenu(`[data-action="delete-note"]`),
    dialog: '[data-dialog="delete-note"]',
  },
  {
    name: 'recording-transcribe',
    at: at(`#/notes/${NOTE}`, `[data-recording-card="${RECORDING}"] [data-recording-menu]`, RECORDING_NOTE),
    opener: `[data-recording-card="${RECORDING}"] [data-recording-menu]`,
    open: fromMenu('[data-recording-actions] [data-action="transcribe"]'),
    dialog: '[data-transcribe-dialog]',
  },
  {
    name: 'recording-delete',
    at: at(`#/notes/${NOTE}`, `[data-recording-card="${RECORDING}"] [data-recording-menu]`, RECORDING_NOTE),
    opener: `[data-recording-card="${RECORDING}"] [data-recording-menu]`,
    open: fromMenu('[data-recording-actions] [data-action="delete"]'),
    dialog: '[data-recording-delete]',
  },
  {
    name: 'organization-create',
    at: at('#/organizations', '[data-view="organizations"] [data-action="create-organization"]', { answers: ORGANIZATION }),
    opener: '[data-view="organizations"] [data-action="create-organization"]',
    open: press('Enter'),
    dialog: '[data-dialog="create-organization"]',
  },
  {
    name: 'organization-invite',
    at: at('#/organizations', '[data-org-card="o1"]', { answers: ORGANIZATION }),
    before: async (page) => {
      await page.click('[data-org-card="o1"]');
      await page.waitForSelector('[data-org-view="detail"] [data-avatar]');
    },
    opener: '[data-action="invite"]',
    open: press('Enter'),
    dialog: '[data-dialog="invite-member"]',
  },
  {
    name: 'organization-delete',
    at: at('#/organizations', '[data-org-card="o1"]', { answers: ORGANIZATION }),
    before: async (page) => {
      await page.click('[data-org-card="o1"]');
      await page.waitForSelector('[data-org-view="detail"] [data-avatar]');
    },
    opener: '[data-action="org-actions"]',
    open: fromMenu('[data-org-actions] [data-action="delete"]'),
    dialog: '[data-dialog="delete-organization"]',
  },
];

// Where the card of the chat waits while the person is at `address`: in the chat, or as the notice
// naming the chat.
const waitingAt = (address, kind) => (address === `#/chat/${S}` ? `[data-dialog="${kind}"]` : `[data-approval-notice="${kind}"] [data-notice-session="${S}"]`);
const inert = (page, selector) => page.evaluate((sel) => !!document.querySelector(sel)?.closest('[inert]'), selector);
// The controls outside the dialog (and not holding it) that are neither inert nor hidden.
const liveBehind = (page, dialog) =>
  page.evaluate((sel) => {
    const box = document.querySelector(sel);
    return [...document.querySelectorAll('button, a[href], input, textarea, select, [tabindex]')]
      .filter((el) => !box.contains(el) && !el.contains(box) && !el.closest('[inert]') && el.getClientRects().length > 0)
      .map((el) => el.outerHTML.slice(0, 80));
  }, dialog);

// Both kinds of card wait at once, the write approval and the local action: each stays waiting.
describe('every modal dialog with the approvals waiting', () => {
  for (const locale of ['de', 'en'])
    for (const dialog of DIALOGS)
      test(`${dialog.name}: the focus stays inside and returns, Escape closes only it, both cards still wait (${locale})`, async () => {
        const { page, emit, waitListening, answers, pageErrors } = await openShell({ locale, width: 1280, height: 800, ...dialog.at });
        const waiting = Object.keys(CARDS).map((kind) => waitingAt(dialog.at.address, kind));
        for (const [kind, card] of Object.entries(CARDS)) {
          await waitListening(card.event);
          await emit(card.event, card.request);
          await page.waitForSelector(waitingAt(dialog.at.address, kind));
        }
        const unanswered = async () => {
          for (const card of Object.values(CARDS)) assert.deepEqual(await answers(card.command), [], `${card.command} was sent`);
        };
        await dialog.before?.(page);
        await page.focus(dialog.opener);
        await page.evaluate(() => (window.__opener = document.activeElement));
        await dialog.open(page);
        await page.waitForSelector(dialog.ready ?? dialog.dialog);
        assert.ok(
          await focusIn(page, dialog.dialog),
          `the focus moved into the dialog, not to ${await page.evaluate(() => document.activeElement?.outerHTML.slice(0, 80))}`,
        );
        assert.equal(await tabsStayIn(page, dialog.dialog), true);
        assert.deepEqual(
          {
            behind: await liveBehind(page, dialog.dialog),
            cards: await Promise.all(waiting.map((w) => inert(page, w))),
            dialog: await inert(page, dialog.dialog),
          },
          { behind: [], cards: [true, true], dialog: false },
          'the page behind is inert',
        );
        await keep(page, `layers-${locale}-dialog-${dialog.name}`);
        await page.keyboard.press('Escape');
        if (dialog.keptByEscape) {
          assert.ok(await page.$(dialog.dialog), 'Escape keeps the dialog');
          await unanswered();
          await page.focus(dialog.keptByEscape);
          await page.keyboard.press('Enter');
        }
        await page.waitForSelector(dialog.dialog, { state: 'detached' });
        if (dialog.openerGoes) {
          await page
            .waitForFunction((sel) => document.activeElement?.matches(sel), dialog.openerGoes)
            .catch(async () =>
              assert.fail(`the focus is on ${await page.evaluate(() => document.activeElement?.outerHTML.slice(0, 80))}, not on the offer's button`),
            );
          assert.equal(await page.evaluate(() => !!document.activeElement?.closest('[data-no-return-focus]')), false, 'the focus is not in a waiting card');
          // A second Escape, meant for nothing, answers no card.
          await page.keyboard.press('Escape');
          await unanswered();
        } else
          assert.ok(
            await page.evaluate(() => document.activeElement === window.__opener),
            `the focus is back on its opener, not on ${await page.evaluate(() => document.activeElement?.outerHTML.slice(0, 80))}`,
          );
        await unanswered();
        for (const w of waiting) await page.waitForSelector(w);
        // Live again, unless the dialog stood over another one (the settings window, a document) that is
        // still open.
        const under = !!(await page.$('[aria-modal="true"]'));
        assert.deepEqual(await Promise.all(waiting.map((w) => inert(page, w))), [under, under], 'the cards are live again');
        assert.deepEqual(pageErrors(), []);
        await page.close();
      });
});

// The call each card answers, waiting in the chat without its result, and the result the native side
// adds to the chat once the person refused it; what the tool card then reads.
const REFUSED = {
  'write-approval': {
    call: { type: 'tool_use', id: 't1', name: 'vireon_import_terminarten', input: {} },
    result: { write_approval: { outcome: 'denied', written: false, message: 'The person declined this change.', tool_name: 'vireon_import_terminarten' } },
  },
  'local-action': {
    call: { type: 'tool_use', id: 't1', name: 'local_action_propose', input: { id: 'vireon_client_check' } },
    result: {
      local_action: {
        recipe_id: 'vireon_client_check',
        title: 'Prüft Client und Server',
        outcome: 'declined',
        exit_code: null,
        output: '',
        message: 'The person declined it.',
      },
    },
  },
};
const DECLINED = { de: 'Abgelehnt', en: 'Declined' };
// How the person refuses the card: Escape with the focus on the card (on the card itself, or on a
// control inside it), or its Cancel button.
const REFUSALS = [
  { how: 'escape-on-card', refuse: async (page, card) => (await page.focus(card), page.keyboard.press('Escape')) },
  { how: 'escape-in-card', refuse: async (page, card) => (await page.focus(`${card} [data-deny]`), page.keyboard.press('Escape')) },
  { how: 'cancel', refuse: (page, card) => page.click(`${card} [data-deny]`) },
];

describe('a card refused in its chat', () => {
  for (const locale of ['de', 'en'])
    for (const [kind, card] of Object.entries(CARDS))
      for (const { how, refuse } of REFUSALS)
        test(`the ${kind} card refused by ${how} is answered no once and the chat shows the refusal (${locale})`, async () => {
          const { call, result } = REFUSED[kind];
          const messages = [...MESSAGES, { id: 'm3', role: 'assistant', content: [call], timestamp: '2026-12-18T08:00:06Z' }];
          // The native side answers the refusal with the call's result, added to the chat.
          const source = `{
            ${card.command}: ({ approved }) => {
              if (!approved)
                queueMicrotask(() => window.__bridgeEmit('message-added', { session_id: '${S}', message: { id: 'r1', role: 'user', timestamp: 'T',
                  content: [{ type: 'tool_result', tool_use_id: 't1', content: ${JSON.stringify(JSON.stringify(result))} }] } }));
              return null;
            },
          }`;
          const { page, emit, waitListening, answers, pageErrors } = await openShell({
            locale,
            width: 1280,
            height: 800,
            answers: { load_session: { id: S, title: 'Terminarten', messages } },
            source,
          });
          const cardSel = `[data-dialog="${kind}"]`;
          const tool = `[data-tool-card="${call.name}"]`;
          await waitListening(card.event);
          await emit(card.event, card.request);
          await page.waitForSelector(cardSel);
          assert.ok(!(await page.textContent(tool)).includes(DECLINED[locale]));
          await refuse(page, cardSel);
          await page.waitForSelector(cardSel, { state: 'detached' });
          await page.waitForFunction(([sel, word]) => document.querySelector(sel)?.textContent.includes(word), [tool, DECLINED[locale]]);
          assert.deepEqual(await answers(card.command), [false]);
          await keep(page, `layers-${locale}-${kind}-refused-by-${how}`);
          assert.deepEqual(pageErrors(), []);
          await page.close();
        });
});

// Every view the shell shows while a chat's cards wait: the chat holds them, every other view names the
// chat in its notices. Nothing of the page lies under them, at either window size.
const VIEWS = [
  { name: 'chat', at: IN_CHAT },
  { name: 'new-chat', at: at('#/', '[data-shell="main"] [data-sidebar]') },
  { name: 'chats', at: at('#/chats', CHATS_ROW) },
  { name: 'knowledge', at: at('#/knowledge', `[data-doc-card="${DOC}"]`) },
  { name: 'hub', at: at('#/knowledge', '[data-view="knowledge-hub"]', { storage: { 'flag:KNOWLEDGE_HUB': 'true' } }) },
  { name: 'notes', at: at('#/notes', `[data-note-menu="${NOTE}"]`) },
  { name: 'note', at: at(`#/notes/${NOTE}`, `[data-recording-card="${RECORDING}"]`, RECORDING_NOTE) },
  { name: 'organizations', at: at('#/organizations', '[data-org-card="o1"]', { answers: ORGANIZATION }) },
  { name: 'dictation', at: at('#/dictation', '[data-view="dictation"]', { answers: DICTATION_PAGES }) },
  { name: 'dictionary', at: at('#/dictation/dictionary', '[data-entry-remove="v1"]', { answers: DICTATION_PAGES }) },
  { name: 'settings', at: IN_CHAT, open: openSettings('general'), within: '[data-settings-window]' },
];

describe('no control under a waiting card', () => {
  for (const locale of ['de', 'en'])
    for (const [width, height] of SIZES)
      for (const view of VIEWS)
        test(`${view.name} with both cards waiting (${locale}, ${width}×${height})`, async () => {
          const { page, emit, waitListening, pageErrors } = await openShell({ locale, width, height, ...view.at });
          for (const [kind, card] of Object.entries(CARDS)) {
            await waitListening(card.event);
            await emit(card.event, card.request);
            await page.waitForSelector(waitingAt(view.at.address, kind));
          }
          await view.open?.(page);
          await keep(page, `layers-${locale}-${width}x${height}-view-${view.name}`);
          assert.deepEqual(await coveredControls(page, view.within ?? 'body', { clipToWindow: true }), []);
          assert.deepEqual(pageErrors(), []);
          await page.close();
        });
});
