// The main window's shell in chromium with a scripted bridge: sign-in, organisation switch, the
// window's own back navigation, and the views the shell mounts (the chats list, the new chat, the
// write approval).

import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { describe, test } from 'node:test';
import {
  bridgeStandIn,
  chatAnswers,
  checkHeldRead,
  holdRead,
  screenshot,
  sharedSuite,
  SIGNED_IN_ANSWERS,
  UNREACHABLE_HINT,
  UNREACHABLE_REFUSAL,
  watchPage,
} from './harness.mjs';

const suite = sharedSuite();

const PERSON = { id: 'u1', email: 'anna@example.test', name: null };
const ORGS = [
  { id: 'o1', name: 'Praxis Nord', is_personal: true },
  { id: 'o2', name: 'Praxis Süd', is_personal: false },
];
const SIGNED_IN = {
  ...SIGNED_IN_ANSWERS,
  list_user_organizations: ORGS,
  dictation_status: { available: true },
  // dictation_set_organization and dictation_set_interface_language are left unanswered: the native
  // side does not offer them yet, and the shell must carry on.
};

async function open(answers, hash = '', refusals = {}) {
  const page = await suite.browser.context.newPage();
  const problems = await watchPage(page);
  await page.addInitScript(
    ([a, r]) => {
      window.__bridgeAnswers = a;
      window.__bridgeRefusals = r;
      localStorage.setItem('flag:KNOWLEDGE_HUB', 'false');
    },
    [answers, refusals],
  );
  await page.addInitScript(bridgeStandIn);
  await page.setViewportSize({ width: 1200, height: 800 });
  await page.goto(`${suite.server.origin}/index.html${hash}`);
  const calls = (name) => page.evaluate((n) => window.__bridgeCalls.filter((c) => c.name === n).map((c) => c.args), name);
  const pageErrors = () => problems.filter((p) => p.startsWith('error:'));
  return { page, calls, pageErrors };
}

describe('main window shell', () => {
  test('welcome → "auth-success" → the signed-in shell', async () => {
    // Nobody signed in: the session read is refused as the native side does.
    const { page, calls, pageErrors } = await open({ auth_get_session: null, auth_login: null }, '', {
      list_sessions: '{"code":"UNAUTHORIZED","message":"Not authenticated","details":null}',
    });
    await page.waitForSelector('[data-welcome]');
    await page.click('[data-action="sign-in"]');
    assert.deepEqual(await calls('auth_login'), [{ locale: 'de' }]);
    assert.deepEqual(await calls('list_user_organizations'), []);

    await page.evaluate((answers) => {
      Object.assign(window.__bridgeAnswers, answers);
      window.__bridgeRefusals = {};
    }, SIGNED_IN);
    await page.evaluate((user) => window.__bridgeEmit('auth-success', { success: true, message: 'Authentication successful', user }), PERSON);
    await page.waitForSelector('[data-shell="main"] [data-sidebar]');
    await page.waitForSelector('[data-active-org]:has-text("Praxis Nord")');
    assert.equal(await page.textContent('[data-initials]'), 'AN');
    // The window grows once the page has faded (150 ms).
    await page.waitForFunction(() => window.__bridgeCalls.some((c) => c.name === 'animate_window_resize'));
    assert.deepEqual(await calls('animate_window_resize'), [{ width: 1200, height: 800, center: true }]);
    assert.ok((await calls('start_realtime_subscription')).length >= 1);
    assert.deepEqual(pageErrors(), []);
    const dir = process.env.CORVELLA_UI_ARTIFACTS;
    if (dir) {
      mkdirSync(dir, { recursive: true });
      await page.screenshot({ path: join(dir, 'shell-chromium.png') });
    }
    await page.close();
  });

  test('an organisation switch re-reads the sessions and tells dictation once', async () => {
    const { page, calls, pageErrors } = await open(SIGNED_IN);
    await page.waitForSelector('[data-active-org]:has-text("Praxis Nord")');
    await page.waitForFunction(() => window.__bridgeCalls.some((c) => c.name === 'dictation_set_organization' && c.args.organizationId === 'o1'));
    await page.click('[data-org-switcher]');
    await page.click('[data-org-id="o2"]');
    await page.waitForSelector('[data-active-org]:has-text("Praxis Süd")');
    await page.waitForFunction(() => window.__bridgeCalls.some((c) => c.name === 'list_sessions' && c.args.organizationId === 'o2'));
    // Choosing the active one again changes nothing.
    await page.click('[data-org-switcher]');
    await page.click('[data-org-id="o2"]');
    const reports = (await calls('dictation_set_organization')).filter((a) => a.organizationId === 'o2');
    assert.equal(reports.length, 1);
    assert.deepEqual(await calls('knowledge_select_org'), [{ orgId: 'o2' }]);
    assert.equal((await calls('list_sessions')).filter((a) => a.organizationId === 'o2').length, 1);
    // The switcher's accessible name, in the interface language (German here).
    assert.equal(await page.getByRole('button', { name: 'Organisation: Praxis Süd', exact: true }).count(), 1);
    assert.deepEqual(pageErrors(), []);
    await page.close();
  });

  test('Ctrl+[ goes back and Ctrl+] forward; Ctrl+Shift+[ does not', async () => {
    const { page, pageErrors } = await open(SIGNED_IN, '#/');
    await page.waitForSelector('[data-sidebar]');
    await page.click('[data-nav="projects"]');
    await page.waitForSelector('[data-view="projects"]');
    await page.click('[data-nav="agents"]');
    await page.waitForSelector('[data-view="agents"]');
    await page.keyboard.press('Control+Shift+BracketLeft');
    assert.equal(await page.evaluate(() => window.location.hash), '#/agents');
    await page.keyboard.press('Control+BracketLeft');
    await page.waitForFunction(() => window.location.hash === '#/projects');
    // The address changes before the shell has recorded the move; forward is possible once it has, as
    // its header button shows.
    await page.waitForSelector('[data-action="forward"]:not([disabled])');
    await page.keyboard.press('Control+BracketRight');
    await page.waitForFunction(() => window.location.hash === '#/agents');
    // An unknown path shows the not-found text inside the shell.
    await page.evaluate(() => (window.location.hash = '#/nowhere'));
    await page.waitForSelector('[data-view="not-found"]:has-text("404 - Seite nicht gefunden")');
    assert.ok(await page.$('[data-sidebar]'));
    // Its button leads back to a new chat.
    await page.click('[data-view="not-found"] [data-action="back-to-new-chat"]:has-text("Zurück zum neuen Chat")');
    await page.waitForFunction(() => window.location.hash === '#/');
    assert.deepEqual(pageErrors(), []);
    await page.close();
  });

  test('the shell lists the sessions, opens "/" on the new chat and shows a native write approval', async () => {
    const sessions = [
      { id: 's-1', title: 'Terminarten importieren', updated_at: new Date().toISOString() },
      { id: 's-2', title: 'Ressourcen prüfen', updated_at: '2025-03-01T09:00:00Z' },
    ];
    const { page, calls, pageErrors } = await open({ ...SIGNED_IN_ANSWERS, list_sessions: sessions, respond_to_write_approval: null }, '#/');
    // The compact list in the sidebar shows the session store's list as the controller read it.
    await page.waitForSelector('[data-sidebar] [data-chats-list="compact"] [data-session="s-2"]');
    const titles = await page.$$eval('[data-sidebar] [data-session-title]', (all) => all.map((e) => e.textContent));
    assert.deepEqual(titles, ['Terminarten importieren', 'Ressourcen prüfen']);
    assert.ok(
      (await calls('list_sessions')).every((a) => a.limit === undefined),
      'the sidebar fetches no pages of its own',
    );
    // "/" is the new chat of the active organisation, with its input.
    await page.waitForSelector('[data-content] [data-view="new-chat"] textarea');
    assert.equal(await page.$('[data-content] [data-placeholder]'), null);
    // A session in the list opens its chat.
    await page.click('[data-sidebar] [data-session="s-1"]');
    await page.waitForFunction(() => window.location.hash === '#/chat/s-1');

    // The request exactly as the native side emits it (keys in order, with the chat's session id).
    await page.waitForFunction(() => window.__bridgeCalls.some((c) => c.name === 'event:listen' && c.args.event === 'vireon-write-approval-request'));
    const proposal = {
      statements: [{ sql: 'INSERT INTO terminart (name, dauer) VALUES ($1, $2)', params: ['Kontrolle', '15'] }],
      created: 1,
      skipped: 0,
      errors: [],
      target: { host: 'praxis.local', port: 5432, database: 'vireon', username: 'corvella', kundennummer: '40123' },
      changes: [],
    };
    await page.evaluate(
      (p) =>
        window.__bridgeEmit('vireon-write-approval-request', {
          proposal: p,
          request_id: 'req-7',
          session_id: 's-1',
          tool_name: 'vireon_import_terminarten',
        }),
      proposal,
    );
    await page.waitForSelector('[data-dialog="write-approval"]');
    assert.equal(await page.textContent('[data-dialog="write-approval"] [data-statement] pre'), proposal.statements[0].sql);
    assert.deepEqual(await page.$$eval('[data-dialog="write-approval"] [data-param]', (all) => all.map((e) => e.textContent)), ['Kontrolle', '15']);
    assert.equal(await page.textContent('[data-kundennummer]'), '40123');
    assert.equal(await page.textContent('[data-target-line]'), 'praxis.local:5432 · vireon · corvella');
    await page.click('[data-dialog="write-approval"] [data-approve]');
    await page.waitForSelector('[data-dialog="write-approval"]', { state: 'detached' });
    await page.waitForFunction(() => window.__bridgeCalls.some((c) => c.name === 'respond_to_write_approval'));
    assert.deepEqual(await calls('respond_to_write_approval'), [{ requestId: 'req-7', approved: true, organizationId: 'o1' }]);

    // The chats page reads its own first page of the active organisation.
    await page.click('[data-nav="chats"]');
    await page.waitForSelector('[data-content] [data-chats-list="full"] [data-session="s-2"]');
    assert.ok((await calls('list_sessions')).some((a) => a.organizationId === 'o1' && a.limit === 20 && a.offset === 0));
    assert.deepEqual(pageErrors(), []);
    await page.close();
  });

  test('signing out from the settings window takes the sign-out check: unsent drafts are warned about', async () => {
    const drafts = [
      { note_id: 'n-1', title: 'Befund' },
      { note_id: 'n-2', title: 'Termin' },
    ];
    const { page, calls, pageErrors } = await open({ ...SIGNED_IN, note_draft_list: drafts, auth_logout: null, get_app_version: '0.2.14' });
    await page.waitForSelector('[data-sidebar]');
    // The page is served from loopback, which counts as a development run: its logger panel sits over
    // the user menu's corner and is put away first.
    await page.evaluate(() => document.querySelector('[data-dev-logger="panel"]')?.remove());
    await page.click('[data-action="user-menu"]');
    await page.click('[data-user-menu] button:has-text("Einstellungen")');
    await page.waitForSelector('[data-settings-window="connectors"]');
    await page.click('[data-settings-nav="account"]');
    await page.waitForSelector('[data-account-email]:has-text("anna@example.test")');
    assert.deepEqual(await page.$$eval('[data-org]', (all) => all.map((e) => e.dataset.org)), ['o1', 'o2']);
    await page.click('[data-settings-sign-out]');
    await page.waitForSelector('[data-sign-out="unsent"]');
    assert.match(await page.textContent('[data-sign-out="unsent"]'), /2 Notizen/);
    assert.deepEqual(await calls('auth_logout'), [], 'nothing is signed out while drafts would stay unsent');
    // Escape answers the warning ("stay"), not the settings window behind it.
    await page.keyboard.press('Escape');
    await page.waitForSelector('[data-sign-out]', { state: 'detached' });
    assert.ok(await page.$('[data-settings-window="account"]'));
    await page.waitForSelector('[data-settings-sign-out]:not([disabled])');
    // Signing out anyway reaches the native sign-out and the welcome screen.
    await page.click('[data-settings-sign-out]');
    await page.waitForSelector('[data-sign-out="unsent"]');
    // Staying, the safe answer, is a plain outline; signing out anyway is the filled, coloured one.
    const fills = await page.$$eval('[data-sign-out="unsent"] button', (buttons) =>
      Object.fromEntries(buttons.map((b) => [b.textContent.trim(), getComputedStyle(b).backgroundColor])),
    );
    assert.equal(fills['Angemeldet bleiben'], 'rgba(0, 0, 0, 0)');
    assert.notEqual(fills['Trotzdem abmelden'], 'rgba(0, 0, 0, 0)');
    await screenshot(page, 'shell-sign-out-question.png');
    await page.click('[data-sign-out="unsent"] button:has-text("Trotzdem abmelden")');
    await page.waitForFunction(() => window.__bridgeCalls.some((c) => c.name === 'auth_logout'));
    await page.waitForSelector('[data-welcome]');
    assert.equal(await page.$('[data-settings-window]'), null);
    assert.deepEqual(pageErrors(), []);
    await page.close();
  });

  test('the sign-out check counts the kept image uploads of the person, and signing out empties the store', async () => {
    const { page, calls, pageErrors } = await open({ ...SIGNED_IN, note_draft_list: [], auth_logout: null, get_app_version: '0.2.14' });
    await page.waitForSelector('[data-sidebar]');
    await page.evaluate(() => document.querySelector('[data-dev-logger="panel"]')?.remove());
    // Kept files as an editor leaves them: one of this person's, one of another person's, one expired.
    const kept = (id, userId, keptAt) => ({
      id,
      userId,
      container: { kind: 'note', id: 'n-1' },
      bytes: new ArrayBuffer(8),
      fileName: `${id}.png`,
      fileType: 'image/png',
      keptAt,
    });
    const store = (work) =>
      page.evaluate(
        ([_source, records]) =>
          new Promise((resolve, reject) => {
            const open = indexedDB.open('corvella-pending-image-uploads', 2);
            open.onupgradeneeded = () => open.result.createObjectStore('uploads', { keyPath: 'id' }).createIndex('byUser', 'userId');
            open.onerror = () => reject(open.error);
            open.onsuccess = () => {
              const tx = open.result.transaction('uploads', 'readwrite');
              const uploads = tx.objectStore('uploads');
              for (const r of records) uploads.put(r);
              const all = uploads.getAll();
              tx.oncomplete = () => {
                open.result.close();
                resolve(all.result.map((r) => r.id).sort());
              };
            };
          }),
        [work, work === 'put' ? [kept('mine', 'u1', Date.now()), kept('theirs', 'u2', Date.now()), kept('old', 'u1', Date.now() - 2 * 3600_000)] : []],
      );
    assert.deepEqual(await store('put'), ['mine', 'old', 'theirs']);
    await page.click('[data-action="user-menu"]');
    await page.click('[data-user-menu] button:has-text("Einstellungen")');
    await page.click('[data-settings-nav="account"]');
    await page.click('[data-settings-sign-out]');
    await page.waitForSelector('[data-sign-out="unsent"]');
    assert.equal(
      await page.textContent('[data-sign-out="unsent"] p'),
      '1 Bild hat den Server noch nicht erreicht. Wenn du dich jetzt abmeldest, wird es nicht hinzugefügt.',
    );
    await screenshot(page, 'shell-sign-out-one-image.png');
    assert.deepEqual(await calls('auth_logout'), []);
    await page.click('[data-sign-out="unsent"] button:has-text("Trotzdem abmelden")');
    await page.waitForSelector('[data-welcome]');
    assert.deepEqual(await store('read'), [], 'nothing kept survives the sign-out');
    assert.deepEqual(pageErrors(), []);
    await page.close();
  });

  // The hosted service unreachable at start: the shell opens with the sidebar and the new chat, marks
  // the chat list as not loaded, says so in the interface language with its retry, and fills in when
  // the service answers (by the retry button, or by the retry on its own after its first pause).
  const UNREACHABLE = UNREACHABLE_REFUSAL;
  const unreachableCases = [
    {
      name: 'the session list, German, retried by the button',
      locale: 'de',
      refused: ['list_sessions'],
      notice: /^Der Dienst ist nicht erreichbar\. Was auf diesem Computer liegt, wird angezeigt/,
      next: /Neuer Versuch in \d+ s\./,
      marker: 'Deine Chats konnten nicht geladen werden.',
      retry: 'Erneut versuchen',
      press: true,
      newChat: '[data-view="new-chat"]:not([aria-busy])',
      shot: 'shell-unreachable-sessions-de.png',
    },
    {
      name: 'the organisations and the session list, English, retried on its own',
      locale: 'en',
      refused: ['list_sessions', 'list_user_organizations'],
      notice: /^The service cannot be reached\. What is on this computer is shown/,
      next: /Trying again in \d+ s\./,
      marker: 'Your chats could not be loaded.',
      retry: 'Try again',
      press: false,
      // The switcher marks the organisations as not loaded, never as none.
      orgsMarker: 'Failed to load organizations',
      // Without an organisation the new chat says so, with the retry.
      newChat: '[data-view="new-chat"][data-new-chat="unloaded"] [data-action="read-retry"]:has-text("Try again")',
      shot: 'shell-unreachable-all-en.png',
    },
  ];
  for (const c of unreachableCases) {
    test(`unreachable at start: ${c.name}`, async () => {
      const refusals = Object.fromEntries(c.refused.map((name) => [name, UNREACHABLE]));
      const page = await suite.browser.context.newPage();
      const problems = await watchPage(page);
      await page.addInitScript(
        ([a, r, l]) => {
          window.__bridgeAnswers = a;
          window.__bridgeRefusals = r;
          localStorage.setItem('flag:KNOWLEDGE_HUB', 'false');
          localStorage.setItem('corvella_locale', l);
        },
        [SIGNED_IN, refusals, c.locale],
      );
      await page.addInitScript(bridgeStandIn);
      await page.setViewportSize({ width: 1200, height: 800 });
      await page.goto(`${suite.server.origin}/index.html#/`);
      await page.waitForSelector('[data-shell="main"] [data-sidebar]');
      await page.waitForSelector('[data-service-notice]');
      assert.equal(await page.$('[data-start-failure]'), null);
      assert.match(await page.textContent('[data-service-notice-text]'), c.notice);
      await page.waitForFunction((re) => new RegExp(re).test(document.querySelector('[data-service-notice-next]')?.textContent ?? ''), c.next.source);
      assert.equal(await page.textContent('[data-action="service-retry"]'), c.retry);
      assert.equal(await page.textContent('[data-unloaded="chats"] p'), c.marker);
      if (c.orgsMarker) assert.equal(await page.textContent('[data-unloaded="organizations"] p'), c.orgsMarker);
      // The new chat is there all the same.
      await page.waitForSelector(c.newChat);
      await screenshot(page, c.shot);

      await page.evaluate(() => {
        window.__bridgeRefusals = {};
        window.__bridgeAnswers.list_sessions = [{ id: 's1', title: 'Befund Meier', message_count: 2 }];
      });
      if (c.press) await page.click('[data-action="service-retry"]');
      await page.waitForSelector('[data-session="s1"] [data-session-title]:has-text("Befund Meier")');
      await page.waitForSelector('[data-service-notice]', { state: 'detached' });
      assert.equal(await page.$('[data-unloaded="chats"]'), null);
      assert.equal(await page.$('[data-unloaded="organizations"]'), null);
      await screenshot(page, c.shot.replace('.png', '-back.png'));
      assert.deepEqual(
        problems.filter((p) => p.startsWith('error:')),
        [],
      );
      await page.close();
    });
  }

  test('while the start reads, the window shows the outline of the shell, never a blank page', async () => {
    const page = await suite.browser.context.newPage();
    await page.addInitScript((a) => {
      window.__bridgeAnswers = a;
      localStorage.setItem('flag:KNOWLEDGE_HUB', 'false');
      let release;
      const held = new Promise((resolve) => (release = resolve));
      window.__release = () => release();
      window.__bridgeAnswers.list_sessions = () => held.then(() => []);
    }, SIGNED_IN);
    await page.addInitScript(bridgeStandIn);
    await page.setViewportSize({ width: 1200, height: 800 });
    await page.goto(`${suite.server.origin}/index.html#/`);
    await page.waitForSelector('[data-start-loading][aria-busy="true"]', { state: 'attached', timeout: 20_000 });
    await screenshot(page, 'shell-start-loading.png');
    await page.evaluate(() => window.__release());
    await page.waitForSelector('[data-shell="main"] [data-sidebar]');
    assert.equal(await page.$('[data-start-loading]'), null);
    await page.close();
  });

  // Each view whose read fails says what could not be loaded in the interface language, why when the
  // service did not answer, and offers the retry, which fills the view in once the service answers; a
  // view still being read shows its loading state, never a blank page. `failFirst` reads of the
  // command fail at once (the shell's own start reads the organisations before the page is drawn, so
  // the page reads them itself); `go` leads from the address to the view.
  const NOTE = '3f2e1d0c-4b5a-4c6d-8e7f-9a0b1c2d3e4f';
  const DOCUMENT = '5a6b7c8d-1e2f-4a3b-8c4d-5e6f7a8b9c0d';
  const readFailure = (area) => ({
    failure: `[data-read-failure="${area}"][data-unreachable]`,
    text: `[data-read-failure="${area}"] [data-read-failure-text]`,
    retry: `[data-read-failure="${area}"] [data-action="read-retry"]`,
    hint: UNREACHABLE_HINT,
  });
  const viewCases = [
    {
      view: 'chat',
      hash: '#/chat/s1',
      command: 'load_session',
      loading: '[data-chat-loading][aria-busy="true"]',
      failure: '[data-chat-error="unreachable"]',
      text: '[data-chat-error-text]',
      retry: '[data-action="chat-retry"]',
      ready: '[data-view="chat"] [data-message-list]',
      words: { de: 'Dieser Chat konnte nicht geladen werden.', en: 'This chat could not be loaded.' },
      hint: UNREACHABLE_HINT,
    },
    {
      view: 'organisations',
      hash: '#/organizations',
      command: 'list_user_organizations',
      failFirst: 1,
      answers: { get_current_user_id: 'u1', get_pending_organization_invites: [] },
      loading: '[data-view="organizations"] [aria-busy="true"] [data-card-placeholder]',
      ...readFailure('organizations-list'),
      ready: '[data-org-grid] [data-org-card="o2"]',
      words: { de: 'Organisationen konnten nicht geladen werden', en: 'Failed to load organizations' },
    },
    {
      view: 'organisation-detail',
      hash: '#/organizations',
      command: 'get_organization_details',
      answers: { get_current_user_id: 'u1', get_pending_organization_invites: [], list_organization_members: [] },
      answer: { id: 'o2', name: 'Praxis Süd', is_personal: false, created_at: '2026-01-01T08:00:00Z' },
      go: async (page) => page.click('[data-org-card="o2"] [data-action="open"]'),
      loading: '[data-org-view="opening"][aria-busy="true"]',
      ...readFailure('organizations-list'),
      ready: '[data-org-view="detail"]',
      words: { de: 'Diese Organisation konnte nicht geladen werden.', en: 'This organisation could not be loaded.' },
    },
    {
      // Without an organisation a new chat cannot start: it says so, and starts once one is read.
      view: 'new-chat',
      hash: '#/',
      command: 'list_user_organizations',
      loading: '[data-start-loading][aria-busy="true"], [data-view="new-chat"][aria-busy="true"]',
      ...readFailure('new-chat'),
      ready: '[data-view="new-chat"]:not([aria-busy]) textarea',
      words: { de: 'Organisationen konnten nicht geladen werden', en: 'Failed to load organizations' },
    },
    {
      view: 'note',
      hash: `#/notes/${NOTE}`,
      command: 'notes_get',
      answers: { note_draft_list: [], note_draft_read: null, note_draft_write: null, note_draft_clear: null },
      answer: {
        id: NOTE,
        organizationId: 'o1',
        title: 'Besprechung',
        contentHtml: '<p>Start</p>',
        revision: 1,
        updatedAt: '2026-01-01T10:00:01Z',
        createdAt: '2026-01-01T09:00:00Z',
      },
      loading: '[data-note-loading][aria-busy="true"]',
      failure: '[data-note-unreadable]',
      text: '[data-note-unreadable] p',
      retry: '[data-action="note-retry"]',
      ready: '[data-note-title]',
      words: { de: 'Diese Notiz konnte nicht geladen werden.', en: 'This note could not be loaded.' },
    },
    {
      view: 'knowledge-documents',
      hash: '#/knowledge',
      command: 'knowledge_list_documents',
      answer: {
        documents: [
          {
            id: 'd1',
            versionId: 'v1',
            title: 'Befund',
            content: '<p>Befund</p>',
            tags: [],
            sharedWithRoles: [],
            sharedWithUsers: [],
            isShared: false,
            updatedAt: '2026-01-01T08:00:00Z',
          },
        ],
        hasMore: false,
        nextCursor: null,
        total: 1,
      },
      loading: '[data-knowledge-loading][aria-busy="true"]',
      ...readFailure('knowledge-documents'),
      ready: '[data-doc-card="d1"]',
      words: { de: 'Die Dokumente konnten nicht geladen werden.', en: 'The documents could not be loaded.' },
      // While the lists are unknown their counts say so, never 0.
      whileFailed: async (page, locale) =>
        assert.equal((await page.textContent('[data-tab="mine"]')).trim(), locale === 'de' ? 'Meine Dokumente (unbekannt)' : 'My documents (unknown)'),
    },
    {
      view: 'document',
      hash: `#/documents/${DOCUMENT}`,
      command: 'documents_read',
      // The web platform's answer as documents_read hands it on.
      answer: {
        document: {
          id: DOCUMENT,
          versionId: 'v1',
          revision: 1,
          title: 'Befund',
          content: '<p>Text</p>',
          content_format: 'html',
          tags: [],
          fileType: null,
          capabilities: { canEdit: false, canShare: false, canDelete: false },
          updatedAt: '2026-01-01T10:00:00Z',
        },
      },
      loading: '[data-document-skeleton][aria-busy="true"]',
      failure: '[data-document-view="failed"] [data-document-message]',
      text: '[data-document-message] p',
      retry: '[data-document-message] [data-action="retry"]',
      ready: '[data-document-view="loaded"]',
      words: { de: 'Das Dokument konnte nicht geladen werden.', en: 'The document could not be loaded.' },
    },
    {
      // The chats page reads its own first page (with a limit); the sidebar's list is the start's.
      view: 'chats',
      hash: '#/chats',
      command: 'list_sessions',
      onlyWith: 'limit',
      loading: '[data-view="chats"] [data-chats-list="full"] [data-skeleton]',
      failure: '[data-view="chats"] [data-chats-failed]',
      text: '[data-view="chats"] [data-chats-failed] p',
      retry: '[data-view="chats"] [data-action="chats-list-retry"]',
      ready: '[data-view="chats"] [data-chats-list="full"] [data-session="s1"]',
      words: { de: 'Fehler beim Laden der Sitzungen', en: 'Failed to load sessions' },
    },
    {
      view: 'notes',
      hash: '#/notes',
      command: 'notes_list',
      answers: { note_draft_list: [] },
      answer: { notes: [{ id: NOTE, title: 'Besprechung', preview: 'Start', updatedAt: '2026-01-01T10:00:01Z', coverImageId: null }], nextCursor: null },
      loading: '[data-content] [data-notes-skeleton][aria-busy="true"]',
      failure: '[data-content] [data-notes-failed]',
      text: '[data-content] [data-notes-failed] p',
      retry: '[data-content] [data-notes-failed] button',
      ready: `[data-content] [data-note-row="${NOTE}"]`,
      words: { de: 'Deine Notizen konnten nicht geladen werden.', en: 'Your notes could not be loaded.' },
    },
    {
      view: 'dictation-history',
      hash: '#/dictation',
      command: 'dictation_history_list',
      answer: { items: [], nextCursor: null },
      loading: '[data-skeletons]',
      failure: '[data-history-failed]',
      text: '[data-history-failed] p',
      retry: '[data-history-retry]',
      ready: '[data-history-empty="empty"]',
      words: { de: 'Deine Diktate konnten nicht geladen werden.', en: 'Your dictations could not be loaded.' },
    },
    {
      // The dictation service reports a service it cannot reach with its own code.
      view: 'dictionary',
      hash: '#/dictation/dictionary',
      command: 'dictation_vocabulary_list',
      refusal: '{"code":"UNREACHABLE","message":"the dictation service did not answer","details":null}',
      answer: { entries: [], limit: 100 },
      loading: '[data-skeletons]',
      failure: '[data-vocabulary-read-failed="unreachable"]',
      text: '[data-vocabulary-read-failed] p',
      retry: '[data-vocabulary-retry]',
      ready: '[data-vocabulary-empty]',
      words: {
        de: 'Das Wörterbuch ist nicht erreichbar. Prüfe deine Internetverbindung.',
        en: 'The dictionary cannot be reached. Check your internet connection.',
      },
    },
  ];
  for (const c of viewCases) {
    for (const locale of ['de', 'en']) {
      test(`${c.view} (${locale}): loading, the failed read with its words and retry, then the view`, async () => {
        const page = await suite.browser.context.newPage();
        const problems = await watchPage(page);
        const answers = {
          ...chatAnswers('s1', 'Befund Meier', [{ id: 'm1', role: 'user', content: 'Hallo', created_at: '2026-01-01T08:00:00Z' }]),
          list_user_organizations: ORGS,
          ...c.answers,
        };
        if (c.answer) answers[c.command] = c.answer;
        await page.addInitScript(
          ([a, l]) => {
            window.__bridgeAnswers = a;
            localStorage.setItem('flag:KNOWLEDGE_HUB', 'false');
            localStorage.setItem('corvella_locale', l);
          },
          [answers, locale],
        );
        await page.addInitScript(bridgeStandIn);
        await page.addInitScript(holdRead, [c.command, c.refusal ?? UNREACHABLE_REFUSAL, c.failFirst ?? 0, c.onlyWith ?? null]);
        await page.setViewportSize({ width: 1200, height: 800 });
        await page.goto(`${suite.server.origin}/index.html${c.hash}`);
        if (c.go) await c.go(page);
        await checkHeldRead(page, c, locale);
        assert.deepEqual(
          problems.filter((p) => p.startsWith('error:')),
          [],
        );
        await page.close();
      });
    }
  }
});
