// The signed-in shell's overlays as a person meets them, in both languages and with the sidebar
// collapsed or not: every visible control is the element at its own centre (nothing lies over it), the
// accessibility rules hold (axe-core), a language switch leaves no text of the other language behind,
// and each view's screenshot is kept with the test output.

import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { bridgeStandIn, chatAnswers, coveredControls, sharedSuite, watchPage } from './harness.mjs';

const suite = sharedSuite();
const S = 's1';
const text = (t) => ({ type: 'text', text: t });

const TABLE_AND_CODE = [
  '| Terminart | Dauer |',
  '|---|---|',
  '| Kontrolle | 15 |',
  '| Prophylaxe | 45 |',
  '',
  '```sql',
  'SELECT name, dauer FROM terminarten ORDER BY name;',
  '```',
].join('\n');
const MESSAGES = [
  { id: 'm1', role: 'user', content: [text('Welche Terminarten gibt es?')], timestamp: '2026-12-18T08:00:00Z' },
  { id: 'm2', role: 'assistant', content: [text(TABLE_AND_CODE)], timestamp: '2026-12-18T08:00:05Z' },
];
const ORGS = [
  { id: 'o1', name: 'Praxis Nord', is_personal: true },
  { id: 'o2', name: 'Praxis Süd', is_personal: false },
];
const LONG_SQL = `INSERT INTO terminarten (name, dauer, farbe, beschreibung, ressource_id, aktiv) VALUES ($1, $2, $3, $4, $5, $6) ON CONFLICT (name) DO UPDATE SET dauer = EXCLUDED.dauer, farbe = EXCLUDED.farbe, beschreibung = EXCLUDED.beschreibung /* ${'x'.repeat(120)} */`;
const WRITE_REQUEST = {
  request_id: 'w1',
  session_id: S,
  tool_name: 'vireon_import_terminarten',
  proposal: {
    statements: Array.from({ length: 6 }, () => ({ sql: LONG_SQL, params: ['Kontrolle', '15', '#00ff00', 'Kurz', '3', 'true'] })),
    created: 6,
    skipped: 0,
    errors: [],
    target: { host: 'db.praxis', port: 5432, database: 'vireon', username: 'praxis', kundennummer: '4711' },
    changes: [{ class: 'Terminart', kind: 'Insert', count: 6 }],
  },
};
const ACTION_REQUEST = {
  request_id: 'l1',
  session_id: S,
  recipe_id: 'vireon_client_check',
  integration: 'vireon',
  summary: 'Prüft Client und Server.',
  script: '#!/bin/sh\nvireon-client --version\n',
  resolved: { host: 'db.praxis' },
};

async function openShell({ locale, collapsed = false, path = `/chat/${S}`, ready = `[data-chat-view="${S}"] [data-code-block]` }) {
  const page = await suite.browser.context.newPage();
  const problems = await watchPage(page);
  // The scripts the page fetches, by path, in order.
  const scripts = [];
  page.on('request', (r) => r.resourceType() === 'script' && scripts.push(new URL(r.url()).pathname));
  await page.addInitScript(
    ([answers, loc, folded]) => {
      window.__bridgeAnswers = answers;
      localStorage.setItem('flag:KNOWLEDGE_HUB', 'false');
      localStorage.setItem('corvella_locale', loc);
      localStorage.setItem('corvella-sidebar-collapsed', folded ? 'true' : 'false');
    },
    [
      {
        ...chatAnswers(S, 'Terminarten', MESSAGES),
        list_user_organizations: ORGS,
        respond_to_write_approval: null,
        respond_to_local_action: null,
        stop_local_action: null,
        get_app_version: '0.2.14',
        list_connectors: [],
      },
      locale,
      collapsed,
    ],
  );
  await page.addInitScript(bridgeStandIn);
  await page.setViewportSize({ width: 1200, height: 800 });
  await page.goto(`${suite.server.origin}/index.html#${path}`);
  await page.waitForSelector(ready);
  const emit = (event, payload) => page.evaluate(([e, p]) => window.__bridgeEmit(e, p), [event, payload]);
  const waitListening = (event) => page.waitForFunction((e) => window.__bridgeCalls.some((c) => c.name === 'event:listen' && c.args.event === e), event);
  const pageErrors = () => problems.filter((p) => p.startsWith('error:'));
  return { page, emit, waitListening, pageErrors, scripts };
}

async function keep(page, name) {
  const dir = process.env.CORVELLA_UI_ARTIFACTS;
  if (!dir) return;
  mkdirSync(dir, { recursive: true });
  await page.screenshot({ path: join(dir, `${name}.png`) });
}

describe('the shell overlays', () => {
  for (const locale of ['de', 'en'])
    for (const collapsed of [false, true]) {
      const layout = collapsed ? 'collapsed' : 'expanded';
      test(`every overlay control is reachable (${locale}, ${layout} sidebar)`, async () => {
        const { page, emit, waitListening, pageErrors } = await openShell({ locale, collapsed });
        const name = (what) => `overlays-${locale}-${layout}-${what}`;
        const covered = [];
        await keep(page, name('chat'));

        // The update banner under the drag strip, with the environment badge above the strip only.
        await waitListening('update-available');
        await emit('update-available', { version: '9.9.9', body: '', date: '' });
        await page.waitForSelector('[data-update-banner]');
        covered.push(...(await coveredControls(page, '[data-update-banner]')));
        const banner = await page.$eval('[data-update-banner]', (b) => b.getBoundingClientRect().top);
        const badge = await page.$eval('[data-environment-badge]', (b) => b.getBoundingClientRect().bottom);
        assert.ok(banner >= 28 && badge <= banner, `banner top ${banner}, badge bottom ${badge}`);

        // An error toast: centred, below the strip, in the "bad" tone, its close button reachable.
        await page.evaluate(() => window.app.showErrorToast('Die Verbindung ist unterbrochen.'));
        await page.waitForSelector('[data-sonner-toast]');
        // Measured once its entrance has finished.
        await page.waitForFunction(() => {
          const t = document.querySelector('[data-sonner-toast]');
          return t?.dataset.mounted === 'true' && t.getAnimations({ subtree: true }).every((a) => a.playState === 'finished');
        });
        covered.push(...(await coveredControls(page, '[data-sonner-toast]')));
        const toast = await page.$eval('[data-sonner-toast]', (t) => {
          const r = t.getBoundingClientRect();
          return { centre: r.left + r.width / 2, top: r.top, background: getComputedStyle(t).backgroundColor };
        });
        assert.ok(Math.abs(toast.centre - 600) <= 2, `toast centred at ${toast.centre}`);
        assert.ok(toast.top >= 28, `toast top ${toast.top}`);
        assert.equal(toast.background, 'rgb(254, 242, 242)');
        await keep(page, name('banner-toast'));
        await page.click('[data-sonner-toast] [data-close-button]');
        await page.waitForSelector('[data-sonner-toast]', { state: 'detached' });

        // The user menu and its language side menu, over the sidebar whatever its width.
        await page.click('[data-action="user-menu"]');
        await page.waitForSelector('[data-user-menu]');
        covered.push(...(await coveredControls(page, '[data-user-menu]')));
        await page.click('[data-action="language"]');
        await page.waitForSelector('[data-language-menu]');
        covered.push(...(await coveredControls(page, '[data-language-menu]')));
        await keep(page, name('language-menu'));
        await page.click('[data-action="user-menu"]');
        await page.waitForSelector('[data-user-menu]', { state: 'detached' });

        // The organisation list.
        await page.click('[data-org-switcher]');
        await page.waitForSelector('[data-org-list]');
        covered.push(...(await coveredControls(page, '[data-org-list]')));
        await keep(page, name('organizations'));
        await page.click('[data-org-switcher]');
        await page.waitForSelector('[data-org-list]', { state: 'detached' });

        // Both approval dialogs, one after the other; the statements scroll by keyboard.
        await waitListening('vireon-write-approval-request');
        await emit('vireon-write-approval-request', WRITE_REQUEST);
        await page.waitForSelector('[data-dialog="write-approval"]');
        covered.push(...(await coveredControls(page, '[data-dialog="write-approval"]')));
        const sql = await page.$eval('[data-statements-box]', (box) => ({
          wraps: box.scrollWidth <= box.clientWidth,
          scrolls: box.scrollHeight > box.clientHeight,
        }));
        assert.deepEqual(sql, { wraps: true, scrolls: true });
        await page.focus('[data-statements-box]');
        await page.keyboard.press('PageDown');
        await page.waitForFunction(() => document.querySelector('[data-statements-box]').scrollTop > 0);
        await keep(page, name('write-approval'));
        await page.click('[data-dialog="write-approval"] [data-deny]');
        await page.waitForSelector('[data-dialog="write-approval"]', { state: 'detached' });

        await waitListening('local-action-request');
        await emit('local-action-request', ACTION_REQUEST);
        await page.waitForSelector('[data-dialog="local-action"]');
        covered.push(...(await coveredControls(page, '[data-dialog="local-action"]')));
        await keep(page, name('local-action'));
        await page.click('[data-dialog="local-action"] [data-deny]');
        await page.waitForSelector('[data-dialog="local-action"]', { state: 'detached' });

        // The image window, opened by a picture's event.
        await page.evaluate(() =>
          window.dispatchEvent(new CustomEvent('openImageModal', { detail: { src: 'data:image/gif;base64,R0lGODlhAQABAAAAACw=', alt: 'Bild' } })),
        );
        await page.waitForSelector('[data-image-window]');
        covered.push(...(await coveredControls(page, '[data-image-window]')));
        await page.keyboard.press('Escape');
        await page.waitForSelector('[data-image-window]', { state: 'detached' });

        assert.deepEqual(covered, []);
        assert.deepEqual(pageErrors(), []);
        await page.close();
      });
    }
});

describe('accessibility', () => {
  const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
  // Serious and critical findings, and with `landmarks` every finding of the landmark rules (content
  // outside any landmark, a missing, doubled or nested main, banner or complementary part), whose
  // impact axe-core rates lower though a screen reader's landmark list depends on them.
  const findings = async (page, { landmarks = false } = {}) => {
    await page.evaluate(axeSource);
    return page.evaluate(async (withLandmarks) => {
      const result = await window.axe.run(document, { resultTypes: ['violations'] });
      const landmark = (id) => id === 'region' || id.startsWith('landmark-');
      return result.violations
        .filter((v) => v.impact === 'serious' || v.impact === 'critical' || (withLandmarks && landmark(v.id)))
        .map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
    }, landmarks);
  };

  test('axe-core finds nothing serious in the shell with a chat of a table and code, nor in the approval dialogs', async () => {
    const { page, emit, waitListening, pageErrors } = await openShell({ locale: 'de' });
    // The shell with everything it may show at its edges: the update banner and a toast.
    await waitListening('update-available');
    await emit('update-available', { version: '9.9.9', body: '', date: '' });
    await page.waitForSelector('[data-update-banner]');
    await page.evaluate(() => window.app.showErrorToast('Die Verbindung ist unterbrochen.'));
    await page.waitForSelector('[data-sonner-toast]');
    // Its colours are read once it has faded in: mid-transition its text is lighter than it is.
    await page.evaluate(() => Promise.all(document.getAnimations().map((a) => a.finished.catch(() => null))));
    const landmarks = await page.$$eval('main, nav, header, aside, [role="region"], section[aria-label]', (list) =>
      list.map((el) => `${el.tagName.toLowerCase()}${el.getAttribute('aria-label') ? ` "${el.getAttribute('aria-label')}"` : ''}`),
    );
    assert.ok(
      ['main', 'header', 'nav "Seitenleiste"'].every((l) => landmarks.includes(l)),
      `landmarks: ${landmarks.join(', ')}`,
    );
    const found = { shell: await findings(page, { landmarks: true }) };
    const serious = (p) => findings(p);
    await waitListening('vireon-write-approval-request');
    await emit('vireon-write-approval-request', WRITE_REQUEST);
    await page.waitForSelector('[data-dialog="write-approval"]');
    found.write = await serious(page);
    await page.click('[data-dialog="write-approval"] [data-deny]');
    await emit('local-action-request', ACTION_REQUEST);
    await page.waitForSelector('[data-dialog="local-action"]');
    found.action = await serious(page);
    assert.deepEqual(found, { shell: [], write: [], action: [] });
    assert.deepEqual(pageErrors(), []);
    await page.close();
  });
});

describe('one language per screen', () => {
  // The texts of each table (as written, placeholders and all), read from the tables the texts module
  // is built from.
  let texts;
  let vite;
  before(async () => {
    const { createServer } = await import('vite');
    vite = await createServer({
      configFile: join(import.meta.dirname, '..', 'vite.config.ts'),
      root: join(import.meta.dirname, '..'),
      logLevel: 'error',
      server: { middlewareMode: true, hmr: false, watch: null },
      optimizeDeps: { noDiscovery: true, include: [] },
    });
    const tables = await vite.ssrLoadModule('/src/i18n/tables.ts');
    const leaves = (tree, out = new Map(), prefix = '') => {
      for (const [k, v] of Object.entries(tree)) {
        if (typeof v === 'string') out.set(prefix + k, v.trim());
        else leaves(v, out, `${prefix}${k}.`);
      }
      return out;
    };
    texts = { en: leaves(tables.en), de: leaves(tables.de) };
  });
  after(async () => vite?.close());

  // A text as it may appear on screen: itself, with anything in place of each placeholder, or one of
  // its pieces between placeholders (a view may set the filled-in part apart, as the organisation
  // switcher does with the name).
  const PLACEHOLDER = /\{[A-Za-z0-9_]+\}/;
  const escape = (p) => p.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  const matcher = (list) => {
    const exact = new Set();
    const patterns = [];
    for (const text of list) {
      if (!PLACEHOLDER.test(text)) {
        exact.add(text);
        continue;
      }
      const pieces = text.split(new RegExp(PLACEHOLDER, 'g'));
      if (!pieces.some((p) => /\p{L}/u.test(p))) continue; // nothing but placeholders: matches anything
      for (const p of pieces) if (/\p{L}/u.test(p)) exact.add(p.trim());
      patterns.push(new RegExp(`^${pieces.map(escape).join('.+?')}$`, 's'));
    }
    return (shown) => exact.has(shown) || patterns.some((p) => p.test(shown));
  };
  const other = { de: 'en', en: 'de' };
  let own;
  let only;
  before(() => {
    own = { en: matcher(texts.en.values()), de: matcher(texts.de.values()) };
    const otherOnly = (l) => [...texts[l].values()].filter((x) => !new Set(texts[other[l]].values()).has(x));
    only = { en: matcher(otherOnly('en')), de: matcher(otherOnly('de')) };
  });

  // What the fixture itself brings: the chat's title, the organisations and their initial, the person
  // (address, name and initials), the picture's own text, the version; and what is no language: a
  // text without letters (numbers, symbols, keys) and a clock time.
  const DATA = new Set(['Terminarten', 'Praxis Nord', 'Praxis Süd', 'P', 'anna@example.test', 'anna', 'AN', 'Bild', '0.2.14']);
  const noLanguage = (s) => !/\p{L}/u.test(s) || /^\d{1,2}:\d{2} [AP]M$/.test(s);

  // Every text a person sees or hears: text nodes of rendered elements, and the labels, titles and
  // alternative texts. The messages' own words and a run's output are the chat's content, not the
  // interface's (their buttons are); the development logger exists only in development runs.
  const shownTexts = (page) =>
    page.evaluate(() => {
      const content = (el) => (el?.closest('[data-markdown]') && !el.closest('button')) || el?.closest('[data-output], [data-dev-logger]');
      const out = new Set();
      const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
      for (let n = walker.nextNode(); n; n = walker.nextNode()) {
        const el = n.parentElement;
        if (content(el)) continue;
        if (el && el.getClientRects().length > 0 && n.textContent.trim()) out.add(n.textContent.trim());
      }
      for (const el of document.querySelectorAll('[aria-label], [title], [placeholder], img[alt]'))
        for (const a of ['aria-label', 'title', 'placeholder', 'alt']) if (el.getAttribute(a)?.trim() && !content(el)) out.add(el.getAttribute(a).trim());
      return [...out];
    });

  // The texts on screen that belong to the other language only, and those that are in neither table
  // (fixed words in a view, such as the English labels that once sat in the message and the chats list).
  async function strays(page, locale) {
    const shown = (await shownTexts(page)).filter((s) => !DATA.has(s) && !noLanguage(s));
    assert.ok(
      shown.some((s) => own[locale](s) && !own[other[locale]](s)),
      `no ${locale} text on screen`,
    );
    return {
      foreign: shown.filter((s) => only[other[locale]](s) && !own[locale](s)),
      unknown: shown.filter((s) => !own[locale](s) && !only[other[locale]](s)),
    };
  }

  // The switch in the user menu; done once the sidebar's own label is in the new language.
  async function switchInMenu(page, to) {
    await page.click('[data-action="user-menu"]');
    await page.click('[data-action="language"]');
    await page.click(`[data-language-menu] [data-locale="${to}"]`);
    await page.waitForFunction(
      ([l, label]) =>
        !document.querySelector('[data-user-menu]') &&
        document.documentElement.lang === l &&
        document.querySelector('[data-action="toggle-sidebar"]')?.getAttribute('aria-label') === label,
      [to, texts[to].get('navigation.toggleSidebar')],
    );
  }

  // Each view: how it is reached in the shell, what it must show (the places of the labels that
  // were fixed English before), and how its language is switched while it is open.
  const VIEWS = [
    {
      name: 'chat',
      marks: ['[data-message][aria-label]', '[data-copy-code]', 'table'],
      switchTo: switchInMenu,
    },
    {
      name: 'new-chat',
      path: '/',
      ready: '[data-view="new-chat"] textarea',
      switchTo: switchInMenu,
    },
    {
      name: 'chats-list',
      path: '/chats',
      ready: '[data-chats-list="full"] [data-select-mode]',
      open: (page) => page.click('[data-chats-list="full"] [data-select-mode]'),
      marks: ['[data-select-session][aria-label]'],
      switchTo: switchInMenu,
    },
    {
      name: 'run-console',
      open: async (page, { emit, waitListening }) => {
        await waitListening('local-action-line');
        await emit('local-action-request', ACTION_REQUEST);
        await page.click('[data-dialog="local-action"] [data-approve]');
        await emit('local-action-run-started', { recipe_id: ACTION_REQUEST.recipe_id });
        await emit('local-action-line', { recipe_id: ACTION_REQUEST.recipe_id, line: 'vireon-client 4.2', overwrite: false });
        await page.waitForSelector('section[data-run-console] [data-stop]');
      },
      marks: ['section[data-run-console] [data-stop]'],
      switchTo: switchInMenu,
    },
    {
      name: 'settings',
      open: async (page) => {
        await page.click('[data-action="user-menu"]');
        await page.click('[data-user-menu] [data-action="settings"]');
        await page.click('[data-settings-nav="general"]');
        await page.waitForSelector('[data-section-body="general"] [data-app-version]:has-text("0.2.14")');
      },
      // The window covers the shell: its own switch in General.
      switchTo: async (page, to) => {
        await page.click(`[data-settings-window] [data-locale="${to}"]`);
        await page.waitForSelector(`[data-settings-window] [data-locale="${to}"][aria-pressed="true"]`);
        await page.waitForFunction((l) => document.documentElement.lang === l, to);
      },
    },
    {
      name: 'image-window',
      open: async (page) => {
        await page.evaluate(() =>
          window.dispatchEvent(new CustomEvent('openImageModal', { detail: { src: 'data:image/gif;base64,R0lGODlhAQABAAAAACw=', alt: 'Bild' } })),
        );
        await page.waitForSelector('[data-image-window]');
      },
      // The window covers the shell: closed, switched in the menu, opened again.
      switchTo: async (page, to, view, ctx) => {
        await page.keyboard.press('Escape');
        await page.waitForSelector('[data-image-window]', { state: 'detached' });
        await switchInMenu(page, to);
        await view.open(page, ctx);
      },
    },
  ];

  test('a German start fetches the German texts only; the switch fetches the English ones before any text changes', async () => {
    const { page, pageErrors, scripts } = await openShell({ locale: 'de' });
    const tablesFetched = () => scripts.filter((p) => /\/texts-(en|de)-/.test(p)).map((p) => /texts-(en|de)-/.exec(p)[1]);
    assert.deepEqual(tablesFetched(), ['de']);
    // Every text and label that appears while the switch runs: none may be a key.
    await page.evaluate(() => {
      window.__appeared = [];
      new MutationObserver((changes) => {
        for (const c of changes) {
          if (c.type === 'characterData') window.__appeared.push(c.target.textContent.trim());
          if (c.type === 'attributes') window.__appeared.push(c.target.getAttribute(c.attributeName)?.trim() ?? '');
          for (const n of c.addedNodes) window.__appeared.push(n.textContent.trim());
        }
      }).observe(document.body, {
        subtree: true,
        childList: true,
        characterData: true,
        attributes: true,
        attributeFilter: ['aria-label', 'title', 'placeholder', 'alt'],
      });
    });
    await switchInMenu(page, 'en');
    assert.deepEqual(tablesFetched(), ['de', 'en']);
    const keys = new Set(texts.en.keys());
    const appeared = await page.evaluate(() => window.__appeared);
    assert.ok(appeared.length > 0, 'the switch changed no text');
    assert.deepEqual(
      appeared.filter((a) => keys.has(a)),
      [],
    );
    // Back to German: the table is here, nothing more is fetched.
    await switchInMenu(page, 'de');
    assert.deepEqual(tablesFetched(), ['de', 'en']);
    assert.deepEqual(pageErrors(), []);
    await page.close();
  });

  for (const view of VIEWS)
    test(`${view.name}: German, switched to English and back, never shows a text of the other language or of neither`, async () => {
      const ctx = await openShell({ locale: 'de', ...(view.path && { path: view.path, ready: view.ready }) });
      const { page, pageErrors } = ctx;
      await view.open?.(page, ctx);
      for (const mark of view.marks ?? []) assert.ok(await page.$(mark), `${view.name} shows ${mark}`);
      const seen = {};
      for (const [step, locale] of [
        ['start', 'de'],
        ['switched', 'en'],
        ['back', 'de'],
      ]) {
        if (step !== 'start') await view.switchTo(page, locale, view, ctx);
        seen[`${step} ${locale}`] = await strays(page, locale);
        if (step !== 'back') await keep(page, `views-${locale}-${view.name}`);
      }
      const clean = { foreign: [], unknown: [] };
      assert.deepEqual(seen, { 'start de': clean, 'switched en': clean, 'back de': clean });
      assert.deepEqual(pageErrors(), []);
      await page.close();
    });
});
