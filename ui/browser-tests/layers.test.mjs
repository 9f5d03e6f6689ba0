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
import { bridgeStandIn, chatAnswers, coveredControls, sharedSuite, watchPage } from './harness.mjs';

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

// `hub` switches the knowledge hub on; `messages` are the chat's; `answers` add to or replace the
// bridge's answers, and `scripted` is the source of an object of answers that are functions of the arguments.
async function openShell({ locale, width, height, hub = false, address = `#/chat/${S}`, messages = MESSAGES, answers: more = {}, scripted = '{}' }) {
  const page = await suite.browser.context.newPage();
  const problems = await watchPage(page);
  await page.addInitScript(
    ([answers, loc, hubOn]) => {
      window.__bridgeAnswers = answers;
      localStorage.setItem('flag:KNOWLEDGE_HUB', hubOn ? 'true' : 'false');
      localStorage.setItem('corvella_locale', loc);
      localStorage.setItem('corvella-sidebar-collapsed', 'false');
    },
    [
      {
        ...chatAnswers(S, 'Terminarten', messages),
        list_user_organizations: ORGS,
        respond_to_write_approval: null,
        respond_to_local_action: null,
        get_app_version: '0.2.14',
        list_connectors: [],
        ...more,
      },
      locale,
      hub,
    ],
  );
  await page.addInitScript(`Object.assign(window.__bridgeAnswers, ${scripted});`);
  await page.addInitScript(bridgeStandIn);
  await page.setViewportSize({ width, height });
  await page.goto(`${suite.server.origin}/index.html${address}`);
  if (address === `#/chat/${S}`) await page.waitForSelector(`[data-chat-view="${S}"] [data-composer-text]`);
  const emit = (event, payload) => page.evaluate(([e, p]) => window.__bridgeEmit(e, p), [event, payload]);
  const waitListening = (event) => page.waitForFunction((e) => window.__bridgeCalls.some((c) => c.name === 'event:listen' && c.args.event === e), event);
  const answers = (command) => page.evaluate((c) => window.__bridgeCalls.filter((call) => call.name === c).map((call) => call.args.approved), command);
  const pageErrors = () => problems.filter((p) => p.startsWith('error:'));
  return { page, emit, waitListening, answers, pageErrors };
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
const DOC = {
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
  knowledge_list_documents: { documents: [DOC], hasMore: false, nextCursor: null, total: 1 },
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
const ORG_SCRIPTED = `{ get_organization_details: ({ id }) => (${JSON.stringify(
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
    where: { address: '#/organizations', answers: ORG_ANSWERS, scripted: ORG_SCRIPTED },
    ready: openOrganizationDetail,
    opener: '[data-action="org-actions"]',
    menu: '[data-org-actions]',
    choose: '[data-action="delete"]',
    dialog: '[data-dialog="delete-organization"]',
  },
  {
    name: 'member-role',
    where: { address: '#/organizations', answers: ORG_ANSWERS, scripted: ORG_SCRIPTED },
    ready: openOrganizationDetail,
    opener: '[data-member="u2"] [data-role-button]',
    menu: '[data-role-menu]',
    choose: '[data-role-option="admin"]',
    chosen: bridgeCalled('change_member_role', { id: 'o1', userId: 'u2', input: { role: 'admin' } }),
  },
  {
    name: 'sharing',
    where: {
      address: `#/documents/${DOC_ID}`,
      answers: { documents_share: null },
      scripted: `{
        documents_read: () => ({ document: ${JSON.stringify(DOC)} }),
        documents_edit_start: () => ({ versionId: '1a2b3c4d-0000-4000-8000-000000000001', revision: 3, updatedAt: '2026-01-02T10:00:00Z' }),
      }`,
    },
    opener: '[data-action="sharing"]',
    menu: '[data-sharing] [role="menu"]',
    choose: '[data-choice="shared"]',
    chosen: async (page) => {
      await page.waitForSelector('[data-sharing="shared"]');
      await bridgeCalled('documents_share')(page);
    },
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
