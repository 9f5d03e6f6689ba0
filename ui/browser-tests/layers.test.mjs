// The window's layers as a person at the keyboard meets them, in both languages and at the smallest and
// a usual window size, with real key presses: while an approval waits in its chat, an Escape meant for
// the search window, a menu or a dialog closes only that and the card still waits; Escape on the card
// itself refuses it; the menus work with the keyboard alone; the dialogs hold and return the focus;
// and no control of the page lies under the card. Screenshots are kept with the test output.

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

async function openShell({ locale, width, height, messages = MESSAGES }) {
  const page = await suite.browser.context.newPage();
  const problems = await watchPage(page);
  await page.addInitScript(
    ([answers, loc]) => {
      window.__bridgeAnswers = answers;
      localStorage.setItem('flag:KNOWLEDGE_HUB', 'false');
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
      },
      locale,
    ],
  );
  await page.addInitScript(bridgeStandIn);
  await page.setViewportSize({ width, height });
  await page.goto(`${suite.server.origin}/index.html#/chat/${S}`);
  await page.waitForSelector(`[data-chat-view="${S}"] [data-composer-text]`);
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
// move; Escape closes it and gives the focus back to the button; Tab closes it as well.
async function menuByKeyboard(page, opener, menu, key) {
  await page.focus(opener);
  await page.keyboard.press(key);
  await page.waitForSelector(menu);
  const items = `${menu} [role^="menuitem"]`;
  const count = await page.$$eval(items, (all) => all.length);
  assert.ok(count >= 2, `${menu} has ${count} items`);
  const at = () => page.evaluate((sel) => [...document.querySelectorAll(sel)].indexOf(document.activeElement), items);
  assert.equal(await at(), 0, `${menu}: the focus on its first item`);
  await page.keyboard.press('ArrowDown');
  assert.equal(await at(), 1);
  await page.keyboard.press('End');
  assert.equal(await at(), count - 1);
  await page.keyboard.press('ArrowDown');
  assert.equal(await at(), 0, 'ArrowDown wraps');
  await page.keyboard.press('Home');
  assert.equal(await at(), 0);
  await page.keyboard.press('Escape');
  await page.waitForSelector(menu, { state: 'detached' });
  assert.ok(await focused(page, opener), `${menu}: Escape gives the focus back to its opener`);
  await page.keyboard.press('ArrowDown');
  await page.waitForSelector(menu);
  await page.keyboard.press('Tab');
  await page.waitForSelector(menu, { state: 'detached' });
  assert.ok(!(await focused(page, opener)), `${menu}: Tab goes on past the opener`);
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
