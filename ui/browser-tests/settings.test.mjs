// The settings window in chromium, mounted by the views' test entry with the scripted bridge: the
// sections, the connectors list and detail, and the practice connections editor under the page's clock.
// Screenshots of General, the connectors list, a connector's detail and a connection page are kept.

import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { after, before, describe, test } from 'node:test';
import {
  bridgeStandIn,
  checkHeldRead,
  clockStartFor,
  holdRead,
  launchBrowser,
  screenshot,
  startViewServer,
  UNREACHABLE_HINT,
  UNREACHABLE_REFUSAL,
  watchPage,
} from './harness.mjs';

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

const ACTIVE = {
  id: 'c-1',
  name: 'Praxis Nord',
  host: 'praxis.local',
  port: 5432,
  database: 'vireon',
  username: 'corvella',
  ssl_mode: 'require',
  kundennummer: '40123',
  last_used_at: '2026-12-01T09:30:00.000Z',
  from_settings: false,
  password_missing: false,
};
const OTHER = { ...ACTIVE, id: 'c-2', name: null, host: 'filiale.local', kundennummer: '40777', last_used_at: null };
const FROM_SETTINGS = { ...ACTIVE, id: 'legacy', name: null, host: 'alt.local', kundennummer: null, from_settings: true };

// A configured practice connector whose process is up with two tools, and three saved connections of
// which the first is active. Given as source so that answers may be functions.
const ANSWERS = `{
  get_app_version: '0.2.14',
  list_connectors: [{ id: 'vireon', display_name: 'Vireon', kind: 'desktop', description: 'Die Praxisdatenbank von Vireon.', enabled: true, configured: true, has_read_credential: true }],
  vireon_sidecar_status: { state: 'up', tools: 2 },
  list_vireon_tools: [{ name: 'vireon_query', description: 'Reads the practice database.' }, { name: 'vireon_import_terminarten', description: 'Imports appointment types.' }],
  vireon_probe_active: { ok: true, connection_id: 'c-1', kundennummer: '40123' },
  list_local_action_recipes: [
    { id: 'vireon_client_check', title: 'Client prüfen', summary: 'Prüft die Installation.', integration: 'vireon', placeholders: [] },
    { id: 'elsewhere', title: 'Fremd', summary: '', integration: 'other', placeholders: [] },
  ],
  vireon_list_connections: ${JSON.stringify([ACTIVE, OTHER, FROM_SETTINGS])},
  vireon_active_connection: { connection_id: 'c-1', host: 'praxis.local', port: 5432, database: 'vireon', username: 'corvella', kundennummer: '40123' },
  vireon_probe_saved_connection: ({ id }) => id === 'c-2' ? { ok: false, error_code: 'auth_failed' } : { ok: true, connection_id: 'probe-' + id, kundennummer: '40123' },
  vireon_probe_connection: { ok: true, connection_id: 'probe-typed', kundennummer: '40123' },
  vireon_probe_server: { ok: true, update_in_progress: false },
  vireon_activate_connection: { ok: true },
  dictation_status: { available: false },
}`;

// `held` ([command, refusal]) holds that read for the test (harness holdRead).
async function open({ section = null, locale = 'de', answers = ANSWERS, refusals = {}, clock = false, held = null } = {}) {
  const page = await browser.context.newPage();
  const problems = await watchPage(page);
  if (clock) await page.clock.install({ time: clockStartFor(new Date('2026-12-18T09:01:00Z')) });
  await page.addInitScript(bridgeStandIn);
  await page.addInitScript(`window.__bridgeAnswers = ${answers};`);
  if (held) await page.addInitScript(holdRead, held);
  await page.addInitScript(
    ([r, l]) => {
      window.__bridgeRefusals = r;
      localStorage.setItem('corvella_locale', l);
    },
    [refusals, locale],
  );
  const query = section ? `&section=${section}` : '';
  await page.goto(`${server.origin}/browser-tests/views.html?view=settings${query}`);
  await page.waitForSelector('[data-settings-window]');
  if (clock) await page.clock.pauseAt(new Date('2026-12-18T09:01:00Z'));
  const calls = (name) => page.evaluate((n) => window.__bridgeCalls.filter((c) => c.name === n).map((c) => c.args), name);
  const text = (key, values) => page.evaluate(([k, v]) => window.__t(k, v), [key, values]);
  const pageErrors = () => problems.filter((p) => p.startsWith('error:'));
  return { page, calls, text, pageErrors };
}

describe('settings window', () => {
  test('opens on the connectors first; General switches the language and shows the version', async () => {
    const { page, text, pageErrors } = await open();
    assert.equal(await page.getAttribute('[data-settings-window]', 'data-settings-window'), 'connectors');
    await page.click('[data-settings-nav="general"]');
    await page.waitForSelector('[data-app-version]:has-text("0.2.14")');
    assert.equal(await page.textContent('[data-settings-title]'), await text('settings.general'));
    await page.click('[data-locale="en"]');
    await page.waitForSelector('[data-settings-title]:has-text("General")');
    assert.equal(await page.getAttribute('[data-locale="en"]', 'aria-pressed'), 'true');
    await screenshot(page, 'settings-general.png');
    // The window keeps its section between openings; the search is emptied on each.
    await page.fill('[data-settings-search]', 'konto');
    await page.keyboard.press('Escape');
    await page.waitForSelector('[data-settings-window]', { state: 'detached' });
    await page.evaluate(() => window.__openSettings(null));
    await page.waitForSelector('[data-settings-window="general"]');
    assert.equal(await page.inputValue('[data-settings-search]'), '');
    assert.deepEqual(pageErrors(), []);
    await page.close();
  });

  test('the connectors list: the status label follows one database test of the running process', async () => {
    const { page, calls, text, pageErrors } = await open();
    const connected = await text('connectors.statusConnectedTools', { count: 2 });
    await page.waitForSelector(`[data-connector="vireon"] [data-status-label]:has-text("${connected}")`);
    assert.equal(await page.getAttribute('[data-connector="vireon"] [data-status-label]', 'data-tone'), 'connected');
    assert.equal((await calls('vireon_probe_active')).length, 1);
    assert.ok((await calls('list_vireon_tools')).length >= 1, 'the tools of the running process are read');
    await screenshot(page, 'settings-connectors.png');
    assert.deepEqual(pageErrors(), []);
    await page.close();
  });

  test('the detail: tools, local actions of its own, and the reset confirmation kept by Escape', async () => {
    const { page, calls, text, pageErrors } = await open();
    await page.click('[data-connector="vireon"]');
    await page.waitForSelector('[data-connector-detail="vireon"] [data-practice-connections="list"] [data-connection="c-1"]');
    await page.waitForSelector('[data-recipe="vireon_client_check"]');
    assert.equal(await page.$('[data-recipe="elsewhere"]'), null);
    await page.click('[data-tools-toggle]');
    assert.deepEqual(await page.$$eval('[data-tool]', (all) => all.map((e) => e.dataset.tool)), ['vireon_query', 'vireon_import_terminarten']);
    assert.ok(await page.$('[data-settings-back]'));
    await screenshot(page, 'settings-connector-detail.png');

    await page.click('[data-reset]');
    await page.waitForSelector('[data-reset-confirm]');
    await page.keyboard.press('Escape');
    assert.ok(await page.$('[data-reset-confirm]'), 'the confirmation stays');
    assert.ok(await page.$('[data-connector-detail="vireon"]'), 'the detail and the window stay');
    await page.click('[data-reset-cancel]');
    await page.waitForSelector('[data-reset-confirm]', { state: 'detached' });
    assert.deepEqual(await calls('remove_connector'), []);
    // Escape deselects the connector, then closes the window.
    await page.keyboard.press('Escape');
    await page.waitForSelector('[data-connectors-list]');
    await page.keyboard.press('Escape');
    await page.waitForSelector('[data-settings-window]', { state: 'detached' });
    assert.equal(await text('connectors.reset'), 'Zurücksetzen');
    assert.deepEqual(pageErrors(), []);
    await page.close();
  });

  test('a local action: preview in the approval dialog, Escape keeps the window, approval starts the shared run', async () => {
    const script = 'systemctl status vireon-client\n';
    const answers = ANSWERS.replace(
      'dictation_status:',
      `preview_local_action: ({ recipeId }) => ({ recipe_id: recipeId, integration: 'vireon', title: 'Client prüfen', summary: 'Prüft die Installation.', script: ${JSON.stringify(script)}, resolved: {} }),
      run_local_action: () => new Promise(() => {}),
      dictation_status:`,
    );
    const { page, calls, pageErrors } = await open({ answers });
    await page.click('[data-connector="vireon"]');
    await page.click('[data-run="vireon_client_check"]');
    await page.waitForSelector('[data-dialog="local-action"] [data-script]');
    assert.equal(await page.textContent('[data-dialog="local-action"] [data-script]'), script);
    await page.keyboard.press('Escape');
    await page.waitForSelector('[data-dialog="local-action"]', { state: 'detached' });
    assert.ok(await page.$('[data-connector-detail="vireon"]'), 'Escape answered the dialog only');
    assert.deepEqual(await calls('run_local_action'), []);
    await page.click('[data-run="vireon_client_check"]');
    await page.click('[data-dialog="local-action"] [data-approve]');
    await page.waitForSelector('[data-local-actions] [data-run-console][data-state="running"]');
    assert.deepEqual(await calls('run_local_action'), [
      { recipeId: 'vireon_client_check', approvedFingerprint: createHash('sha256').update(script, 'utf8').digest('hex') },
    ]);
    assert.ok(await page.$('[data-run="vireon_client_check"][disabled]'), 'no second run while one runs');
    assert.deepEqual(pageErrors(), []);
    await page.close();
  });

  test('connect: "auth_failed" from the probe shows its text and activates nothing', async () => {
    const { page, calls, pageErrors } = await open({ locale: 'en' });
    await page.click('[data-connector="vireon"]');
    await page.waitForSelector('[data-connect="c-2"]:not([disabled])');
    // The active, connected one cannot be connected again; a settings entry has no connect button.
    await page.waitForSelector('[data-connect="c-1"][disabled]:has-text("Connected")');
    assert.equal(await page.$('[data-connect="legacy"]'), null);
    await page.click('[data-connect="c-2"]');
    await page.waitForSelector('[data-toast="notice"] [data-toast-text]:has-text("The user name or password is wrong.")');
    assert.ok((await calls('vireon_probe_saved_connection')).some((a) => a.id === 'c-2'));
    assert.deepEqual(await calls('vireon_activate_connection'), []);
    assert.equal(await page.textContent('[data-connect="c-2"]'), 'Connect');
    assert.deepEqual(pageErrors(), []);
    await page.close();
  });

  test('the connection page: the test runs once, 900 ms after the last keystroke, and not again for the same inputs', async () => {
    const { page, calls, text, pageErrors } = await open({ clock: true });
    await page.click('[data-connector="vireon"]');
    await page.click('[data-open-connection="c-1"]');
    await page.waitForSelector('[data-connection-page="c-1"]');
    assert.equal(await page.textContent('[data-settings-title]'), await text('vireon.connections.title'));
    const typed = () => calls('vireon_probe_connection');
    const savedTests = async () => (await calls('vireon_probe_saved_connection')).filter((a) => a.id === 'c-1').length;
    // Opened without a password: the stored one is tested once (plan "saved").
    const before = await savedTests();
    await page.clock.runFor(900);
    await page.waitForSelector('[data-service="database"][data-dot="green"]');
    assert.equal(await savedTests(), before + 1);
    assert.equal(await page.inputValue('input[name="password"]'), '', 'no stored password is shown');

    await page.type('input[name="password"]', 'geh');
    await page.clock.runFor(500);
    await page.type('input[name="password"]', 'eim');
    await page.clock.runFor(899);
    assert.deepEqual(await typed(), []);
    await page.clock.runFor(1);
    await page.waitForFunction(() => window.__bridgeCalls.some((c) => c.name === 'vireon_probe_connection'));
    assert.deepEqual(await typed(), [
      { params: { host: 'praxis.local', port: 5432, database: 'vireon', username: 'corvella', password: 'geheim', ssl_mode: 'require' } },
    ]);
    await page.waitForSelector(`[data-toast="test"]:has-text("${await text('vireon.connections.testOk')}")`);
    // A change and its undoing within the pause: the same inputs are not tested again.
    await page.type('input[name="password"]', 'x');
    await page.clock.runFor(300);
    await page.press('input[name="password"]', 'Backspace');
    await page.clock.runFor(3000);
    assert.equal((await typed()).length, 1);
    assert.equal(await savedTests(), before + 1);
    await screenshot(page, 'settings-connection-page.png');

    // Back closes the page first, then deselects the connector.
    await page.click('[data-settings-back]');
    await page.waitForSelector('[data-practice-connections="list"]');
    await page.click('[data-settings-back]');
    await page.waitForSelector('[data-connectors-list]');
    assert.deepEqual(pageErrors(), []);
    await page.close();
  });

  test('a new server: the port field takes what is typed, a wrong port is its error, nothing saved', async () => {
    const { page, calls, text, pageErrors } = await open({ clock: true });
    await page.click('[data-connector="vireon"]');
    await page.click('[data-add-server]');
    await page.waitForSelector('[data-connection-page="new"]');
    const port = 'input[name="port"]';
    assert.equal(await page.inputValue(port), '5432');
    await page.click(port);
    await page.keyboard.press('Control+A');
    await page.keyboard.press('Backspace');
    assert.equal(await page.inputValue(port), '', 'an emptied field stays empty while the person is in it');
    await page.keyboard.type('56100');
    assert.equal(await page.inputValue(port), '56100');
    await page.fill('input[name="host"]', 'praxis.local');
    await page.fill('input[name="username"]', 'corvella');
    await page.fill('input[name="password"]', 'geheim');
    await page.clock.runFor(900);
    await page.waitForFunction(() => window.__bridgeCalls.some((c) => c.name === 'vireon_probe_connection'));
    assert.equal((await calls('vireon_probe_connection')).at(-1).params.port, 56100);

    // Left empty, the field takes the default port.
    await page.fill(port, '');
    await page.click('input[name="database"]');
    assert.equal(await page.inputValue(port), '5432');

    // A wrong port is the field's error; saving saves nothing.
    await page.fill(port, '99999');
    await page.waitForSelector(`[data-field-error="port"]:has-text("${await text('vireon.connection.error.bad_port')}")`);
    assert.equal(await page.getAttribute(port, 'aria-invalid'), 'true');
    await page.click('[data-save]');
    assert.deepEqual(await calls('vireon_save_connection_fields'), []);
    assert.deepEqual(pageErrors(), []);
    await page.close();
  });

  test('a server without TLS: the test says tls_required with the way out, and its toast covers no button', async () => {
    const answers = ANSWERS.replace(
      "vireon_probe_connection: { ok: true, connection_id: 'probe-typed', kundennummer: '40123' },",
      "vireon_probe_connection: ({ params }) => params.ssl_mode === 'require' ? { ok: false, error_code: 'tls_required' } : { ok: true, connection_id: 'probe-typed', kundennummer: '40123' },",
    );
    const answersDown = answers.replace("vireon_sidecar_status: { state: 'up', tools: 2 },", "vireon_sidecar_status: { state: 'down' },");
    const { page, text, pageErrors } = await open({ clock: true, answers: answersDown });
    await page.click('[data-connector="vireon"]');
    await page.click('[data-add-server]');
    await page.waitForSelector('[data-connection-page="new"]');
    await page.fill('input[name="host"]', 'praxis.local');
    await page.fill('input[name="username"]', 'corvella');
    await page.fill('input[name="password"]', 'geheim');
    await page.clock.runFor(900);
    await page.waitForSelector(`[data-toast="test"]:has-text("${await text('vireon.connection.error.tls_required')}")`);
    await page.waitForSelector(`[data-tls-hint]:has-text("${await text('vireon.connections.tlsHint')}")`);
    await page.waitForSelector('[data-service="database"][data-dot="red"]');

    await page.uncheck('input[name="requireEncryption"]');
    await page.waitForSelector('[data-tls-hint]', { state: 'detached' });
    await page.clock.runFor(900);
    await page.waitForSelector(`[data-toast="test"]:has-text("${await text('vireon.connections.testOk')}")`);
    // The status line says what the test said, also while the connector is not running.
    await page.waitForSelector('[data-service="database"][data-dot="green"]');

    // No toast lies over a button of the page.
    const overlaps = await page.evaluate(() => {
      const boxes = (sel) => [...document.querySelectorAll(sel)].map((e) => e.getBoundingClientRect());
      const hit = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
      const toasts = boxes('[data-toast]');
      const buttons = [...document.querySelectorAll('[data-connection-page] button, [data-connection-page] input')]
        .filter((e) => !e.closest('[data-toast]'))
        .map((e) => e.getBoundingClientRect());
      return toasts.length === 0 ? -1 : toasts.reduce((n, t) => n + buttons.filter((b) => hit(t, b)).length, 0);
    });
    assert.equal(overlaps, 0);
    assert.deepEqual(pageErrors(), []);
    await page.close();
  });

  test('a changed host without a password asks for it and tests nothing', async () => {
    const { page, calls, text, pageErrors } = await open({ clock: true });
    await page.click('[data-connector="vireon"]');
    await page.click('[data-open-connection="c-1"]');
    await page.waitForSelector('[data-connection-page="c-1"]');
    const tests = async () => (await calls('vireon_probe_connection')).length + (await calls('vireon_probe_saved_connection')).length;
    const before = await tests();
    await page.fill('input[name="host"]', 'praxis2.local');
    await page.clock.runFor(3000);
    await page.waitForSelector(`[data-toast="test"]:has-text("${await text('vireon.connections.needsPassword')}")`);
    assert.equal(await tests(), before);
    // The practice server of the new host is asked.
    await page.waitForFunction(() => window.__bridgeCalls.some((c) => c.name === 'vireon_probe_server' && c.args.host === 'praxis2.local'));
    assert.deepEqual(pageErrors(), []);
    await page.close();
  });

  test('the Dictation entry is absent when dictation_status fails, even when opened there', async () => {
    const refused = await open({ section: 'dictation', refusals: { dictation_status: '{"code":"NOT_AVAILABLE","message":"not yet","details":null}' } });
    await refused.page.waitForFunction(() => window.__bridgeCalls.some((c) => c.name === 'dictation_status'));
    await refused.page.waitForSelector('[data-section-body="dictation"]', { state: 'attached' });
    assert.equal(await refused.page.$('[data-settings-nav="dictation"]'), null);
    assert.ok(await refused.page.$('[data-settings-nav="skills"]'));
    await refused.page.close();

    const available = await open({ answers: ANSWERS.replace('dictation_status: { available: false }', 'dictation_status: { available: true }') });
    await available.page.waitForSelector('[data-settings-nav="dictation"]');
    await available.page.close();
  });
  // Each section's read held, then failing as an unreachable service does, then answered: its loading
  // state, what could not be loaded with its retry in the interface language, and the section filled
  // in by the retry.
  const readRows = [
    {
      view: 'settings-connectors',
      command: 'list_connectors',
      loading: '[data-connectors-loading]',
      failure: '[data-connectors-list] [role="alert"]',
      text: '[data-connectors-failed]',
      retry: '[data-action="connectors-retry"]',
      ready: '[data-connector="vireon"]',
      words: { de: 'Die Konnektoren konnten nicht geladen werden.', en: 'The connectors could not be loaded.' },
    },
    {
      view: 'settings-connections',
      command: 'vireon_list_connections',
      detail: true,
      loading: '[data-connections-loading]',
      failure: '[data-practice-connections="list"] [role="alert"]',
      text: '[data-connections-failed]',
      retry: '[data-action="connections-retry"]',
      ready: '[data-practice-connections="list"] [data-connection="c-1"]',
      words: { de: 'Die gespeicherten Verbindungen konnten nicht geladen werden.', en: 'The saved connections could not be loaded.' },
    },
    {
      view: 'settings-local-actions',
      command: 'list_local_action_recipes',
      detail: true,
      loading: '[data-local-actions-loading][aria-busy="true"]',
      failure: '[data-read-failure="local-actions"][data-unreachable]',
      text: '[data-read-failure="local-actions"] [data-read-failure-text]',
      retry: '[data-read-failure="local-actions"] [data-action="read-retry"]',
      ready: '[data-local-actions] [data-recipe="vireon_client_check"]',
      words: { de: 'Die Aktionen konnten nicht geladen werden.', en: 'The actions could not be loaded.' },
      hint: UNREACHABLE_HINT,
    },
    {
      view: 'settings-skills',
      command: 'list_skills',
      section: 'skills',
      loading: '[data-skills-loading][aria-busy="true"]',
      failure: '[data-section-body="skills"] [role="alert"]',
      text: '[data-skills-failed]',
      retry: '[data-action="skills-retry"]',
      ready: '[data-skill="form_import"]',
      words: { de: 'Die Fähigkeiten konnten nicht geladen werden.', en: 'The skills could not be loaded.' },
    },
    {
      view: 'settings-usage',
      command: 'list_user_organizations',
      section: 'usage',
      loading: '[data-usage="orgs"] [data-usage-loading][aria-busy="true"]',
      failure: '[data-read-failure="usage"][data-unreachable]',
      text: '[data-read-failure="usage"] [data-read-failure-text]',
      retry: '[data-read-failure="usage"] [data-action="read-retry"]',
      ready: '[data-usage="orgs"] [data-usage-figure]:text-is("1")',
      words: { de: 'Deine Nutzung konnte nicht geladen werden.', en: 'Your usage could not be loaded.' },
      hint: UNREACHABLE_HINT,
      // The figure of the failed read is unknown, never 0; the other keeps its own.
      whileFailed: async (page, locale) => {
        assert.equal(await page.textContent('[data-usage="orgs"] [data-usage-figure]'), locale === 'de' ? 'unbekannt' : 'unknown');
        assert.equal(await page.textContent('[data-usage="sessions"] [data-usage-figure]'), '2');
      },
    },
    {
      view: 'settings-account',
      command: 'list_user_organizations',
      section: 'account',
      loading: '[data-account-orgs="loading"][aria-busy="true"]',
      failure: '[data-read-failure="account-organizations"][data-unreachable]',
      text: '[data-read-failure="account-organizations"] [data-read-failure-text]',
      retry: '[data-read-failure="account-organizations"] [data-action="read-retry"]',
      ready: '[data-account-orgs] [data-org="o1"]',
      words: { de: 'Organisationen konnten nicht geladen werden', en: 'Failed to load organizations' },
      hint: UNREACHABLE_HINT,
    },
  ];
  for (const row of readRows) {
    for (const locale of ['de', 'en']) {
      test(`${row.view} (${locale}): loading, the failed read with its words and retry, then the section`, async () => {
        const answers = ANSWERS.replace(
          /}$/,
          `  list_skills: [{ name: 'form_import', description: 'Imports forms.' }],
  list_sessions: [{ id: 's1' }, { id: 's2' }],
  list_user_organizations: [{ id: 'o1', name: 'Praxis Nord', role: 'owner' }],
  auth_get_session: { id: 'u1', email: 'anna@example.test', name: null },
}`,
        );
        const { page, pageErrors } = await open({ section: row.section ?? null, locale, answers, held: [row.command, UNREACHABLE_REFUSAL] });
        if (row.detail) {
          await page.click('[data-connector="vireon"]');
          await page.waitForSelector('[data-connector-detail="vireon"]');
        }
        await checkHeldRead(page, row, locale);
        assert.deepEqual(pageErrors(), []);
        await page.close();
      });
    }
  }
});
