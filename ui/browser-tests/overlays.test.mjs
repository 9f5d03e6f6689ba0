// The signed-in shell's overlays as a person meets them, in both languages and with the sidebar
// collapsed or not: every visible control is the element at its own centre (nothing lies over it), the
// accessibility rules hold (axe-core), a language switch leaves no text of the other language behind,
// and each view's screenshot is kept with the test output.

import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { SIGNED_IN_ANSWERS, bridgeStandIn, sharedSuite, watchPage } from './harness.mjs';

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

async function openShell({ locale, collapsed = false }) {
  const page = await suite.browser.context.newPage();
  const problems = await watchPage(page);
  await page.addInitScript(
    ([answers, loc, folded]) => {
      window.__bridgeAnswers = answers;
      localStorage.setItem('flag:KNOWLEDGE_HUB', 'false');
      localStorage.setItem('corvella_locale', loc);
      localStorage.setItem('corvella-sidebar-collapsed', folded ? 'true' : 'false');
    },
    [
      {
        ...SIGNED_IN_ANSWERS,
        list_user_organizations: ORGS,
        list_sessions: [{ id: S, title: 'Terminarten', message_count: MESSAGES.length }],
        load_session: { id: S, title: 'Terminarten', messages: MESSAGES },
        knowledge_list_documents: { documents: [], hasMore: false },
        respond_to_write_approval: null,
        respond_to_local_action: null,
        stop_local_action: null,
      },
      locale,
      collapsed,
    ],
  );
  await page.addInitScript(bridgeStandIn);
  await page.setViewportSize({ width: 1200, height: 800 });
  await page.goto(`${suite.server.origin}/index.html#/chat/${S}`);
  await page.waitForSelector(`[data-chat-view="${S}"] [data-code-block]`);
  const emit = (event, payload) => page.evaluate(([e, p]) => window.__bridgeEmit(e, p), [event, payload]);
  const waitListening = (event) =>
    page.waitForFunction((e) => window.__bridgeCalls.some((c) => c.name === 'event:listen' && c.args.event === e), event);
  const pageErrors = () => problems.filter((p) => p.startsWith('error:'));
  return { page, emit, waitListening, pageErrors };
}

// The controls inside `selector` that are visible but not the element at their own centre: something
// else (the drag strip, the badge, a clipping column) would take the click.
function coveredControls(page, selector) {
  return page.evaluate((sel) => {
    const roots = [...document.querySelectorAll(sel)];
    if (roots.length === 0) return [`nothing matches ${sel}`];
    const covered = [];
    for (const root of roots)
      for (const el of root.querySelectorAll('button, a[href], input, textarea, select, [tabindex="0"]')) {
        const r = el.getBoundingClientRect();
        if (r.width === 0 || r.height === 0 || getComputedStyle(el).visibility === 'hidden') continue;
        const x = r.left + r.width / 2;
        const y = r.top + r.height / 2;
        const hit = document.elementFromPoint(x, y);
        if (!hit || !(hit === el || el.contains(hit))) {
          const name = el.getAttribute('aria-label') || el.textContent.trim().slice(0, 40) || el.outerHTML.slice(0, 60);
          const by = hit ? hit.outerHTML.slice(0, 80) : 'nothing (outside the window)';
          covered.push(`${sel} "${name}" at ${Math.round(x)},${Math.round(y)} is under ${by}`);
        }
      }
    return covered;
  }, selector);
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
  const serious = async (page) => {
    await page.evaluate(axeSource);
    return page.evaluate(async () => {
      const result = await window.axe.run(document, { resultTypes: ['violations'] });
      return result.violations
        .filter((v) => v.impact === 'serious' || v.impact === 'critical')
        .map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
    });
  };

  test('axe-core finds nothing serious in the shell with a chat of a table and code, nor in the approval dialogs', async () => {
    const { page, emit, waitListening, pageErrors } = await openShell({ locale: 'de' });
    const findings = { shell: await serious(page) };
    await waitListening('vireon-write-approval-request');
    await emit('vireon-write-approval-request', WRITE_REQUEST);
    await page.waitForSelector('[data-dialog="write-approval"]');
    findings.write = await serious(page);
    await page.click('[data-dialog="write-approval"] [data-deny]');
    await emit('local-action-request', ACTION_REQUEST);
    await page.waitForSelector('[data-dialog="local-action"]');
    findings.action = await serious(page);
    assert.deepEqual(findings, { shell: [], write: [], action: [] });
    assert.deepEqual(pageErrors(), []);
    await page.close();
  });
});

describe('one language per screen', () => {
  // The texts only one of the two tables holds, read from the tables the texts module is built from.
  let only;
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
    const leaves = (tree, out = new Set()) => {
      for (const v of Object.values(tree)) typeof v === 'string' ? out.add(v) : leaves(v, out);
      return out;
    };
    const en = leaves(tables.en);
    const de = leaves(tables.de);
    only = { en: new Set([...en].filter((x) => !de.has(x))), de: new Set([...de].filter((x) => !en.has(x))) };
  });
  after(async () => vite?.close());

  // Every text a person sees or hears: text nodes of rendered elements, and the labels and titles.
  const shownTexts = (page) =>
    page.evaluate(() => {
      const out = new Set();
      const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
      for (let n = walker.nextNode(); n; n = walker.nextNode()) {
        const el = n.parentElement;
        // The messages' own words are the chat's content, not the interface's; their buttons are not.
        if (el?.closest('[data-markdown]') && !el.closest('button')) continue;
        if (el && el.getClientRects().length > 0 && n.textContent.trim()) out.add(n.textContent.trim());
      }
      for (const el of document.querySelectorAll('[aria-label], [title], [placeholder]'))
        for (const a of ['aria-label', 'title', 'placeholder']) if (el.getAttribute(a)) out.add(el.getAttribute(a).trim());
      return [...out];
    });

  test('switching a German chat to English leaves no German label behind, and back', async () => {
    const { page, pageErrors } = await openShell({ locale: 'de' });
    const left = {};
    for (const [from, to] of [
      ['de', 'en'],
      ['en', 'de'],
    ]) {
      await page.click('[data-action="user-menu"]');
      await page.click('[data-action="language"]');
      await page.click(`[data-language-menu] [data-locale="${to}"]`);
      await page.waitForFunction((l) => !document.querySelector('[data-user-menu]') && localStorage.getItem('corvella_locale') === l, to);
      const shown = await shownTexts(page);
      left[from] = shown.filter((s) => only[from].has(s));
      assert.ok(shown.some((s) => only[to].has(s)), `no ${to} text on screen`);
      await keep(page, `overlays-switched-to-${to}`);
    }
    assert.deepEqual(left, { de: [], en: [] });
    assert.deepEqual(pageErrors(), []);
    await page.close();
  });
});
