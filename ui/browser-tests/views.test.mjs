// The new-chat view, dropped files, the PDF viewer, the approval dialogs, the run console and the
// practice target dialog in chromium, each mounted alone by the views' test entry with the scripted
// bridge; and the file actions, form upload and forms run of the chat view inside the whole main page.

import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { after, before, describe, test } from 'node:test';
import { bridgeStandIn, launchBrowser, screenshot, SIGNED_IN_ANSWERS, smallPdf, startViewServer } from './harness.mjs';

let server;
let browser;

before(async () => {
  server = await startViewServer();
  browser = await launchBrowser({ viewport: { width: 1280, height: 800 }, deviceScaleFactor: 2 });
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

async function open(view, answers = '{}', hash = '') {
  const page = await browser.context.newPage();
  await page.addInitScript(bridgeStandIn);
  // Answers are given as the source of an object so that they may hold functions.
  await page.addInitScript(`window.__bridgeAnswers = ${answers};`);
  await page.goto(`${server.origin}/browser-tests/views.html?view=${view}${hash}`);
  return page;
}

const calls = (page, name) => page.evaluate((n) => window.__bridgeCalls.filter((c) => c.name === n).map((c) => c.args), name);
const text = (page, key, values) => page.evaluate(([k, v]) => window.__t(k, v), [key, values]);

// Paths of the scripted drop: the folder "/drop" expands to three files, two refusals.
const DROP_ANSWERS = `{
  get_default_organization_id: 'org-1',
  expand_dropped_paths: ({ paths }) => ({
    files: paths.includes('/drop') ? ['/drop/Formular.pdf', '/drop/Liste.csv', '/drop/kaputt.pdf'] : [],
    rejected: [
      { name: 'drop/alt/tief', code: 'folder_too_deep', count: 16, reason: 'folder_too_deep while walking the dropped folder' },
      { name: 'weg.pdf', code: 'missing', count: null, reason: 'cannot be read: No such file or directory' },
    ],
  }),
  'plugin:fs|read_file': ({ path }) => {
    if (path.endsWith('kaputt.pdf')) throw 'permission denied';
    return Array.from(new TextEncoder().encode('%PDF-1.7 ' + path));
  },
  file_refs_register: ({ paths }) => paths.map((p, i) => ({ ref_id: 'fr_' + (i + 1), name: p.split('/').pop(), bytes: 30 })),
  file_refs_bind: 1,
  file_refs_release: 0,
  create_session: ({ organizationId }) => ({ id: 'session-42', organization_id: organizationId }),
  list_sessions: [],
  send_message: null,
}`;

async function dropFromSystem(page) {
  await page.waitForSelector('[data-view="new-chat"] textarea');
  await page.waitForFunction(() => window.__bridgeCalls.some((c) => c.name === 'event:listen' && c.args.event === 'file-drop'));
  await page.evaluate(() => window.__bridgeEmit('file-drag-enter', { paths: ['/drop'] }));
  await page.waitForSelector('[data-drop-overlay]');
  await page.evaluate(() => window.__bridgeEmit('file-drop', { paths: ['/drop', '/elsewhere/weg.pdf'], position: { x: 10, y: 10 } }));
  await page.waitForSelector('[data-tile="Formular.pdf"]');
}

describe('new chat and dropped files', () => {
  test('an OS drop is expanded natively, read into tiles and its refusals shown', async () => {
    const page = await open('newchat', DROP_ANSWERS);
    await dropFromSystem(page);
    assert.deepEqual(await calls(page, 'expand_dropped_paths'), [{ paths: ['/drop', '/elsewhere/weg.pdf'] }]);
    assert.deepEqual(await page.$$eval('[data-tile]', (tiles) => tiles.map((t) => t.dataset.tile)), ['Formular.pdf']);
    assert.equal(await page.$('[data-drop-overlay]'), null);
    const notices = await page.$$eval('[data-notice] p', (ps) => ps.map((p) => p.textContent));
    assert.deepEqual(notices, [
      await text(page, 'chat.dropRejected.folder_too_deep', { name: 'drop/alt/tief', max: 16 }),
      await text(page, 'chat.dropRejected.missing', { name: 'weg.pdf' }),
      await text(page, 'chat.fileUnsupported', { name: 'Liste.csv' }),
      await text(page, 'chat.fileUnreadable', { name: 'kaputt.pdf' }),
    ]);
    const [registered] = await calls(page, 'file_refs_register');
    assert.deepEqual(registered.paths, ['/drop/Formular.pdf']);
    assert.match(registered.surfaceId, /^[0-9a-f-]{36}$/);
    await screenshot(page, 'new-chat-drop.png');
    await page.close();
  });

  test('a files-only new chat creates the session, ties the files to it and sends one first message', async () => {
    const page = await open('newchat', DROP_ANSWERS);
    await dropFromSystem(page);
    await page.click('button[type="submit"]');
    await page.waitForSelector('[data-view="chat"][data-session="session-42"]', { state: 'attached' });
    await page.waitForFunction(() => window.__bridgeCalls.some((c) => c.name === 'send_message'));
    assert.equal(await page.evaluate(() => window.location.hash), '#/chat/session-42');
    assert.deepEqual(await calls(page, 'create_session'), [{ organizationId: 'org-1' }]);
    assert.deepEqual(await calls(page, 'file_refs_bind'), [{ refIds: ['fr_1'], sessionId: 'session-42' }]);
    const order = await page.evaluate(() =>
      window.__bridgeCalls.map((c) => c.name).filter((n) => ['create_session', 'file_refs_bind', 'send_message'].includes(n)),
    );
    assert.deepEqual(order, ['create_session', 'file_refs_bind', 'send_message']);
    const [sent] = await calls(page, 'send_message');
    assert.equal(sent.sessionId, 'session-42');
    const data = Buffer.from('%PDF-1.7 /drop/Formular.pdf').toString('base64');
    assert.deepEqual(sent.content, [{ type: 'document', title: 'Formular.pdf', source: { type: 'base64', media_type: 'application/pdf', data } }]);
    // Re-rendering the chat does not send again.
    await page.evaluate(() => window.dispatchEvent(new HashChangeEvent('hashchange')));
    assert.equal((await calls(page, 'send_message')).length, 1);
    await page.close();
  });

  test('an organisation change releases the references of the old surface', async () => {
    const page = await open('newchat', DROP_ANSWERS);
    await dropFromSystem(page);
    const [{ surfaceId }] = await calls(page, 'file_refs_register');
    assert.deepEqual(await calls(page, 'file_refs_release'), []);
    await page.evaluate(() => window.__setOrg('org-2'));
    await page.waitForFunction(() => window.__bridgeCalls.some((c) => c.name === 'file_refs_release'));
    assert.deepEqual(await calls(page, 'file_refs_release'), [{ surfaceId }]);
    await page.close();
  });
});

// A PDF of one 2,000 by 3,000 point page with a line of text.
function bigPagePdf() {
  return Array.from(smallPdf('Corvella test page', { width: 2000, height: 3000, size: 48, x: 100, y: 2800 }));
}

describe('PDF viewer', () => {
  test('a 2,000 by 3,000 point page in a wide panel on a Retina display stays within 5,242,880 pixels', async () => {
    const page = await open('pdf');
    await page.waitForFunction(() => typeof window.__showPdf === 'function');
    await page.evaluate(([bytes]) => window.__showPdf(bytes, 1200), [bigPagePdf()]);
    await page.waitForSelector('.pdf-page canvas');
    await page.waitForFunction(() => document.querySelector('.textLayer')?.textContent.includes('Corvella test page'));
    const drawn = await page.evaluate(() => {
      const canvas = document.querySelector('.pdf-page canvas');
      const frame = document.querySelector('.pdf-page');
      return { ratio: window.devicePixelRatio, w: canvas.width, h: canvas.height, cssW: parseFloat(frame.style.width) };
    });
    assert.equal(drawn.ratio, 2);
    assert.ok(drawn.w * drawn.h <= 5_242_880, `${drawn.w} x ${drawn.h}`);
    assert.ok(drawn.w * drawn.h > 5_000_000, 'drawn near the limit, not far below');
    assert.ok(Math.abs(drawn.w / drawn.h - 2 / 3) < 0.01);
    assert.ok(drawn.cssW < 1200, 'the limit shrinks the shown page too');
    await page.close();
  });
});

const WRITE = (id, proposal) => ({ request_id: id, tool_name: 'vireon_import_terminarten', proposal });
const TARGET = { host: 'praxis.local', port: 5432, database: 'vireon', username: 'corvella', kundennummer: '40123' };
const STATEMENT = { sql: 'INSERT INTO terminart (name) VALUES ($1)', params: ['Kontrolle'] };

describe('approval dialogs', () => {
  const cases = [
    {
      name: 'statements and a target',
      proposal: { statements: [STATEMENT], target: TARGET, created: 1, skipped: 0 },
      approve: true,
      action: 'approve',
      approved: true,
    },
    {
      name: 'statements without a target',
      proposal: { statements: [STATEMENT], target: null },
      approve: false,
      action: 'deny',
      approved: false,
      shows: '[data-target-missing]',
    },
    {
      name: 'nothing to change',
      proposal: { statements: [], changes: [], target: TARGET },
      approve: false,
      action: 'escape',
      approved: false,
      shows: '[data-no-changes]',
    },
  ];
  for (const c of cases) {
    test(`write approval: ${c.name}`, async () => {
      const page = await open('approvals', '{ respond_to_write_approval: null }');
      await page.waitForFunction(() => window.__bridgeCalls.some((x) => x.name === 'event:listen' && x.args.event === 'vireon-write-approval-request'));
      await page.evaluate((r) => window.__bridgeEmit('vireon-write-approval-request', r), WRITE('req-1', c.proposal));
      await page.waitForSelector('[data-dialog="write-approval"]');
      assert.equal(!!(await page.$('[data-approve]')), c.approve);
      if (c.shows) assert.ok(await page.$(c.shows));
      if (c.approve) {
        assert.equal(await page.textContent('[data-statement] pre'), STATEMENT.sql);
        assert.equal(await page.textContent('[data-kundennummer]'), '40123');
        await screenshot(page, 'write-approval.png');
      }
      if (c.action === 'approve') await page.click('[data-approve]');
      else if (c.action === 'deny') await page.click('[data-deny]');
      else await page.keyboard.press('Escape');
      await page.waitForSelector('[data-dialog="write-approval"]', { state: 'detached' });
      await page.waitForFunction(() => window.__bridgeCalls.some((x) => x.name === 'respond_to_write_approval'));
      assert.deepEqual(await calls(page, 'respond_to_write_approval'), [{ requestId: 'req-1', approved: c.approved, organizationId: 'org-1' }]);
      await page.close();
    });
  }

  test('local action: the script byte for byte, run answers yes; a blank script offers no run', async () => {
    const page = await open('approvals', '{ respond_to_local_action: null }');
    await page.waitForFunction(() => window.__bridgeCalls.some((x) => x.name === 'event:listen' && x.args.event === 'local-action-request'));
    const script = 'echo "$HOST"\n  tail -n 3 /var/log/x\n';
    const request = {
      request_id: 'la-1',
      recipe_id: 'vireon_client_check',
      integration: 'vireon',
      summary: 'Check',
      script,
      resolved: { host: 'praxis.local' },
    };
    await page.evaluate((r) => window.__bridgeEmit('local-action-request', r), { ...request, script: ' \n' });
    await page.waitForSelector('[data-nothing-to-run]');
    assert.equal(await page.$('[data-approve]'), null);
    await page.evaluate((r) => window.__bridgeEmit('local-action-request', r), request);
    await page.waitForSelector('[data-script]');
    assert.equal(await page.evaluate(() => document.querySelector('[data-script]').textContent), script);
    await page.click('[data-approve]');
    await page.waitForFunction(() => window.__bridgeCalls.some((x) => x.name === 'respond_to_local_action'));
    assert.deepEqual(await calls(page, 'respond_to_local_action'), [{ requestId: 'la-1', approved: true, organizationId: null }]);
    await page.close();
  });
});

describe('shared run and run console', () => {
  const RUN_ANSWERS = `{
    run_local_action: () => new Promise((resolve) => { window.__finishRun = resolve; }),
    stop_local_action: null,
  }`;

  test('progress lines overwrite each other and lines of other recipes are not shown', async () => {
    const page = await open('approvals', RUN_ANSWERS);
    await page.waitForFunction(() => typeof window.__startRun === 'function');
    await page.evaluate(() => void window.__startRun('vireon_client_install', 'echo hi\n'));
    await page.waitForSelector('[data-run-console][data-state="running"]');
    assert.equal(await page.textContent('[data-output]'), await text(page, 'localActions.console.waitingForOutput'));
    await page.evaluate(() => {
      const emit = (line, overwrite, recipe = 'vireon_client_install') => window.__bridgeEmit('local-action-line', { recipe_id: recipe, line, overwrite });
      emit('Downloading', false);
      emit('10%', true);
      emit('50%', true);
      emit('100%', true);
      emit('from elsewhere', false, 'other_recipe');
    });
    await page.waitForFunction(() => document.querySelector('[data-output]').textContent.endsWith('100%'));
    assert.equal(await page.textContent('[data-output]'), 'Downloading\n100%');
    await page.evaluate(() => window.__finishRun({ exit_code: 0, succeeded: true, cancelled: false, stop_confirmed: true }));
    await page.waitForSelector('[data-run-console][data-state="succeeded"]');
    assert.equal(await page.textContent('[data-result]'), await text(page, 'localActions.console.succeeded'));
    await page.close();
  });

  test('the fingerprint is the SHA-256 of the script exactly as shown', async () => {
    const page = await open('approvals', RUN_ANSWERS);
    await page.waitForFunction(() => typeof window.__startRun === 'function');
    const sent = [];
    for (const script of ['echo "grüße"\n', 'echo "grüße"']) {
      await page.evaluate((s) => void window.__startRun('vireon_client_check', s), script);
      await page.waitForFunction((n) => window.__bridgeCalls.filter((c) => c.name === 'run_local_action').length === n, sent.length + 1);
      const all = await calls(page, 'run_local_action');
      sent.push(all[all.length - 1]);
      assert.deepEqual(sent[sent.length - 1], {
        recipeId: 'vireon_client_check',
        approvedFingerprint: createHash('sha256').update(script, 'utf8').digest('hex'),
      });
      await page.evaluate(() => window.__finishRun({ exit_code: 1, succeeded: false }));
    }
    assert.notEqual(sent[0].approvedFingerprint, sent[1].approvedFingerprint);
    await page.close();
  });
});

// ---- the practice target, the file actions and the form upload ----

const PRACTICE = (id, host, kundennummer) => ({
  id,
  name: null,
  host,
  port: 5432,
  database: 'vireon',
  username: 'corvella',
  kundennummer,
  write_mode: 'live',
  user_kuerzel: 'AB',
  last_used_at: null,
  password_missing: false,
  from_settings: false,
});
const ACTIVE = (id, host, kundennummer) => ({
  connection_id: id,
  host,
  port: 5432,
  database: 'vireon',
  username: 'corvella',
  kundennummer,
  user_kuerzel: 'AB',
  activated_at: 'T',
});

// Saved practice "a" (1234 at a.praxis) and "b" (5678 at b.praxis); a probe of "a" answers `answers`.
const targetAnswers = (answers) => `{
  list_connectors: [{ id: 'vireon', configured: true, enabled: true }],
  vireon_active_connection: null,
  vireon_list_connections: [${JSON.stringify(PRACTICE('a', 'a.praxis', '1234'))}, ${JSON.stringify(PRACTICE('b', 'b.praxis', '5678'))}],
  vireon_probe_saved_connection: ({ id }) => ({ ok: true, error_code: null, connection_id: 'probe-' + id, kundennummer: '${answers}' }),
  vireon_activate_connection: ({ connectionId }) => ({ ok: true, active: ${JSON.stringify(ACTIVE('a', 'a.praxis', answers))}, error_code: null }),
}`;

describe('practice target', () => {
  test('two imports asking at once share one dialog and receive the same answer', async () => {
    const page = await open('target', targetAnswers('1234'));
    await page.waitForSelector('[data-view="target"][data-practice="none"]', { state: 'attached' });
    await page.evaluate(() => {
      window.__answers = [];
      for (let i = 0; i < 2; i++) void window.__confirmTarget().then((a) => window.__answers.push(a));
    });
    await page.waitForSelector('[data-saved-connection="a"] input:checked');
    assert.equal(await page.locator('[data-dialog="import-target"]').count(), 1);
    const reads = (await calls(page, 'vireon_active_connection')).length;
    await page.click('[data-use-practice]');
    await page.waitForFunction(() => window.__answers.length === 2);
    const [first, second] = await page.evaluate(() => window.__answers);
    assert.deepEqual(first, second);
    assert.equal(first.connection_id, 'a');
    assert.deepEqual(await calls(page, 'vireon_probe_saved_connection'), [{ id: 'a' }]);
    assert.deepEqual(await calls(page, 'vireon_activate_connection'), [{ connectionId: 'probe-a', save: 'dont' }]);
    assert.equal(await page.$('[data-dialog="import-target"]'), null);
    // The confirmed target is read again as the active practice.
    await page.waitForFunction((n) => window.__bridgeCalls.filter((c) => c.name === 'vireon_active_connection').length === n + 1, reads);
    // A later question opens a fresh dialog; cancelling answers null.
    const later = page.evaluate(() => window.__confirmTarget());
    await page.waitForSelector('[data-dialog="import-target"] [data-cancel]');
    await page.click('[data-cancel]');
    assert.equal(await later, null);
    await page.close();
  });

  test('a different practice answering needs the "save as new" tick before anything is activated', async () => {
    const page = await open('target', targetAnswers('5678'));
    await page.waitForSelector('[data-view="target"]', { state: 'attached' });
    const answer = page.evaluate(() => window.__confirmTarget());
    await page.waitForSelector('[data-saved-connection="a"] input:checked');
    await page.click('[data-test-connection]');
    await page.waitForSelector('[data-identity="mismatch"]');
    const shown = await page.textContent('[data-identity]');
    assert.ok(shown.includes(await text(page, 'vireon.importConnection.mismatch', { saved: '1234', answered: '5678' })));
    assert.ok(shown.includes(await text(page, 'vireon.importConnection.mismatchIsSaved', { host: 'b.praxis' })));
    assert.match(await page.getAttribute('[data-identity]', 'class'), /red/);
    await screenshot(page, 'import-target-mismatch.png');
    await page.click('[data-use-practice]');
    // Without the tick nothing is activated, and the dialog stays.
    await page.waitForFunction(() => !document.querySelector('[data-use-practice]').disabled);
    assert.deepEqual(await calls(page, 'vireon_activate_connection'), []);
    assert.ok(await page.$('[data-dialog="import-target"]'));
    await page.check('[data-save-as-new]');
    await page.click('[data-use-practice]');
    assert.equal((await answer).kundennummer, '5678');
    assert.deepEqual(await calls(page, 'vireon_activate_connection'), [{ connectionId: 'probe-a', save: 'new' }]);
    assert.equal((await calls(page, 'vireon_probe_saved_connection')).length, 1, 'the kept result is not tested again');
    await page.close();
  });
});

// The chat view inside the whole main page: one chat "s1" of a signed-in person, the practice "a"
// (1234) saved, and a scripted disk of dropped PDFs whose sizes the test may change.
const S = 's1';
const chatAnswers = (messages, extra = '') => `{
  ...${JSON.stringify(SIGNED_IN_ANSWERS)},
  list_sessions: [{ id: '${S}', title: 'Formulare', message_count: 1 }],
  load_session: () => ({ id: '${S}', title: 'Formulare', messages: [...${JSON.stringify(messages)}, ...JSON.parse(localStorage.getItem('saved-rows') || '[]')] }),
  knowledge_list_documents: { documents: [], hasMore: false },
  send_message: [],
  save_message: ({ sessionId, role, content }) => {
    const row = { id: 'saved-' + Date.now(), session_id: sessionId, role, content, metadata: {}, created_at: '2026-12-19T08:00:00Z' };
    localStorage.setItem('saved-rows', JSON.stringify([...JSON.parse(localStorage.getItem('saved-rows') || '[]'), row]));
    return row;
  },
  expand_dropped_paths: ({ paths }) => ({ files: paths, rejected: [] }),
  'plugin:fs|read_file': ({ path }) => Array.from(new TextEncoder().encode('%PDF-1.7 ' + path)),
  file_refs_register: ({ paths }) => paths.map((p) => ({ ref_id: 'fr_' + p.split('/').pop()[0], name: p.split('/').pop(), bytes: window.__disk[p.split('/').pop()] })),
  file_refs_bind: null,
  file_refs_release: null,
  file_refs_release_ids: null,
  list_file_actions: ({ refIds }) => [
    { id: 'vireon.import_forms', integration: 'vireon', label_key: 'localActions.fileActions.vireon.import_forms', ref_ids_applicable: refIds },
  ],
  forms_inspect_refs: ({ refIds }) => refIds.map((id) => {
    const name = id.slice(3) + '.pdf';
    const bytes = window.__disk[name];
    return { ref_id: id, name, bytes, too_large: bytes > 10485760, is_pdf: true, unreadable: null, from_folder: null, summary: null };
  }),
  list_connectors: [{ id: 'vireon', configured: true, enabled: true }],
  vireon_active_connection: null,
  vireon_list_connections: [${JSON.stringify(PRACTICE('a', 'a.praxis', '1234'))}],
  vireon_probe_saved_connection: ({ id }) => ({ ok: true, connection_id: 'probe-' + id, kundennummer: '1234' }),
  vireon_activate_connection: () => ({ ok: true, active: ${JSON.stringify(ACTIVE('a', 'a.praxis', '1234'))} }),
  forms_grant_consent: ({ refIds }) => ({ ok: true, grant_id: 'g-1', files: refIds.length }),
  forms_parse_pdf: ({ refId }) =>
    refId === 'fr_B' ? { refused: { code: 'no_text_layer', message: 'the form has no text layer' } } : { ok: true, plan_id: 'plan-' + refId, pages: 1 },
  run_vireon_forms_plan: null,
  ${extra}
}`;

async function openMain(messages = [], extra = '') {
  const page = await browser.context.newPage();
  await page.addInitScript(() => {
    window.__disk = { 'A.pdf': 30_000, 'B.pdf': 50_000, 'C.pdf': 70_000 };
    localStorage.setItem('flag:KNOWLEDGE_HUB', 'false');
  });
  await page.addInitScript(bridgeStandIn);
  await page.addInitScript(`window.__bridgeAnswers = ${chatAnswers(messages, extra)};`);
  await page.goto(`${server.origin}/browser-tests/views.html?view=main#/chat/${S}`);
  await page.waitForSelector(`[data-chat-view="${S}"]`);
  return page;
}

const emit = (page, event, payload) => page.evaluate(([e, p]) => window.__bridgeEmit(e, p), [event, payload]);

describe('file actions and the form upload in the chat', () => {
  test('a drop offers the import; the offer, the target, the consent and the parses lead to one plan', async () => {
    const page = await openMain();
    await page.waitForFunction(() => window.__bridgeCalls.some((c) => c.name === 'event:listen' && c.args.event === 'file-drop'));
    await emit(page, 'file-drop', { paths: ['/forms/A.pdf', '/forms/B.pdf', '/forms/C.pdf'], position: { x: 10, y: 10 } });
    const label = await text(page, 'localActions.fileActions.vireon.import_forms');
    await page.waitForSelector('[data-file-tile="C.pdf"] [data-file-action="vireon.import_forms"]');
    assert.equal(await page.textContent('[data-file-tile="A.pdf"] [data-file-action]'), label);
    assert.deepEqual(await calls(page, 'list_file_actions'), [{ refIds: ['fr_A', 'fr_B', 'fr_C'] }]);
    await screenshot(page, 'forms-drop-actions.png');

    await page.fill('[data-composer-text]', 'Bitte als Formulare anlegen');
    await page.press('[data-composer-text]', 'Enter');
    await page.waitForFunction(() => window.__bridgeCalls.some((c) => c.name === 'file_refs_bind'));
    assert.deepEqual(await calls(page, 'file_refs_bind'), [{ refIds: ['fr_A', 'fr_B', 'fr_C'], sessionId: S }]);
    // The model proposes the import; the tool result names the files.
    const refs = ['fr_A', 'fr_B', 'fr_C'];
    const files = refs.map((r) => ({ ref_id: r, name: r.slice(3) + '.pdf', bytes: 1000 }));
    for (const row of [
      { id: 'u1', session_id: S, role: 'user', content: [{ type: 'text', text: 'Bitte als Formulare anlegen' }], metadata: {}, created_at: 'T1' },
      {
        id: 'a1',
        session_id: S,
        role: 'assistant',
        content: [{ type: 'tool_use', id: 'tu1', name: 'file_action_propose', input: { action_id: 'vireon.import_forms', ref_ids: refs } }],
        metadata: {},
        created_at: 'T2',
      },
      {
        id: 'r1',
        session_id: S,
        role: 'user',
        content: [{ type: 'tool_result', tool_use_id: 'tu1', content: JSON.stringify({ files }) }],
        metadata: {},
        created_at: 'T3',
      },
      {
        id: 'a2',
        session_id: S,
        role: 'assistant',
        content: [{ type: 'text', text: 'Soll ich die drei Formulare importieren?' }],
        metadata: {},
        created_at: 'T4',
      },
    ])
      await emit(page, 'message-inserted', row);
    await page.waitForSelector('[data-offer-card="proposal"]');
    assert.deepEqual(await page.$$eval('[data-offer-file]', (l) => l.map((x) => x.dataset.offerFile)), ['A.pdf', 'B.pdf', 'C.pdf']);
    await screenshot(page, 'forms-offer-card.png');

    // Cancelling the practice dialog sends nothing, asks no consent, leaves no notice and keeps the offer.
    await page.click('[data-offer-import]');
    await page.waitForSelector('[data-dialog="import-target"] [data-cancel]');
    await page.click('[data-dialog="import-target"] [data-cancel]');
    await page.waitForSelector('[data-offer-card="proposal"]');
    assert.equal(await page.$('[data-dialog="form-consent"]'), null);
    assert.equal(await page.$('[data-upload-notices]'), null);
    assert.deepEqual(await calls(page, 'vireon_activate_connection'), []);

    // C.pdf has grown on disk since the drop: the upload's own inspection refuses it before the consent.
    await page.evaluate(() => (window.__disk['C.pdf'] = 10 * 1024 * 1024 + 1));
    await page.click('[data-offer-import]');
    await page.waitForSelector('[data-dialog="import-target"] [data-saved-connection="a"] input:checked');
    await page.click('[data-use-practice]');
    await page.waitForSelector('[data-dialog="form-consent"]');
    assert.deepEqual(await calls(page, 'forms_grant_consent'), []);
    assert.deepEqual(await page.$$eval('[data-consent-send] [data-consent-file]', (l) => l.map((x) => x.dataset.consentFile)), ['A.pdf', 'B.pdf']);
    assert.ok((await page.textContent('[data-dialog="form-consent"]')).includes(await text(page, 'localActions.upload.refusedHeading')));
    assert.equal(
      await page.textContent('[data-consent-refused] [data-consent-file="C.pdf"] span:last-child'),
      await text(page, 'localActions.upload.tooLarge', { size: '10,0 MB' }),
    );
    await screenshot(page, 'forms-consent.png');
    await page.click('[data-consent-send-button]');

    await page.waitForSelector('[data-upload-notices]');
    assert.deepEqual(await calls(page, 'forms_grant_consent'), [{ refIds: ['fr_A', 'fr_B'], sessionId: S }]);
    assert.deepEqual(await calls(page, 'forms_parse_pdf'), [
      { refId: 'fr_A', sessionId: S, grantId: 'g-1' },
      { refId: 'fr_B', sessionId: S, grantId: 'g-1' },
    ]);
    assert.deepEqual(await page.$$eval('[data-upload-notice]', (l) => l.map((x) => x.textContent)), [
      await text(page, 'localActions.upload.refusal.no_text_layer', { name: 'B.pdf' }),
    ]);
    await page.waitForFunction(() => window.__bridgeCalls.some((c) => c.name === 'run_vireon_forms_plan'));
    assert.deepEqual(await calls(page, 'run_vireon_forms_plan'), [{ planId: 'plan-fr_A' }]);
    // The files sent are answered: the offer does not come back.
    assert.equal(await page.$('[data-offer-card]'), null);
    await screenshot(page, 'forms-upload-notice.png');
    await page.close();
  });

  test('"Skip" records the decline in the chat and the offer stays hidden after a reload', async () => {
    const pdf = { type: 'document', title: 'Anmeldung.pdf', source: { type: 'base64', media_type: 'application/pdf', data: 'JVBERi0xLjcK' } };
    const page = await openMain([{ id: 'u1', role: 'user', content: [{ type: 'text', text: 'Hier das Formular' }, pdf], timestamp: '2026-12-19T07:00:00Z' }]);
    await page.evaluate(() => localStorage.removeItem('saved-rows'));
    await page.waitForSelector('[data-offer-card="lastPdfs"] [data-offer-file="Anmeldung.pdf"]');
    await page.click('[data-offer-skip]');
    await page.waitForFunction(() => window.__bridgeCalls.some((c) => c.name === 'save_message'));
    assert.deepEqual(await calls(page, 'save_message'), [
      { sessionId: S, role: 'assistant', content: [{ type: 'text', text: '```form-import-declined\n{"refs":["msg:u1:0"]}\n```' }] },
    ]);
    assert.equal(await page.$('[data-offer-card]'), null);
    assert.ok(!(await page.textContent(`[data-chat-view="${S}"]`)).includes('form-import-declined'));

    await page.reload();
    await page.waitForSelector(`[data-chat-view="${S}"] article[data-message-id="u1"]`);
    assert.equal((await calls(page, 'load_session')).length > 0, true);
    assert.equal(await page.$('[data-offer-card]'), null);
    assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem('saved-rows')).length), 1);
    await page.close();
  });
});

// The forms run of the chat: the protocol lines of a plan run arrive as the shared run's events; the
// approved import answers with the verdict the test hands it when it lets the call finish.
const RECIPE = 'vireon_forms_import';
const protocolLine = (o) => JSON.stringify({ v: 1, ...o });
const PLAN_LINES = [
  protocolLine({
    event: 'batch_start',
    target: { host: 'a.praxis', database: 'vireon', kundennummer: '1234' },
    files: 2,
    update: false,
    mode: 'live',
    plan_id: 'plan-fr_A',
  }),
  protocolLine({ event: 'form_start', file: 'A.pdf', i: 1, n: 2 }),
  protocolLine({ event: 'prefill', file: 'A.pdf', feldname: 'Name', command: '$PATNAME', page: 1, index: 0 }),
  protocolLine({ event: 'prefill', file: 'A.pdf', feldname: '<b>Geb</b>', command: '$GEBDAT', page: 1, index: 1 }),
  protocolLine({ event: 'form_done', file: 'A.pdf', i: 1, n: 2, status: 'planned', kuerzel: 'ANAM', title: 'Anamnese', fields: 12, kommandos: 2 }),
  protocolLine({ event: 'question', kind: 'existing_form', file: 'C.pdf', suggested: 'BOGEN', title: null }),
  protocolLine({ event: 'form_done', file: 'C.pdf', i: 2, n: 2, status: 'planned', kuerzel: 'BOGEN', fields: 4 }),
  protocolLine({ event: 'batch_done', counts: { planned: 2 }, needs_owner: 0, reload: 'not_needed' }),
];
const IMPORT_ANSWER = `
  forms_import_approved: () => new Promise((resolve) => { window.__finishImport = (data) => resolve({ success: true, content: 'done', data }); }),
`;

async function runPlan(page) {
  await page.waitForFunction(() => window.__bridgeCalls.some((c) => c.name === 'event:listen' && c.args.event === 'local-action-line'));
  await emit(page, 'local-action-run-started', { recipe_id: RECIPE });
  for (const line of PLAN_LINES) await emit(page, 'local-action-line', { recipe_id: RECIPE, line });
  await emit(page, 'local-action-run-finished', { recipe_id: RECIPE, ok: true });
  await page.waitForSelector('[data-forms-console] [data-run-console][data-state="planned"]');
  await page.waitForSelector('[data-answers-card]');
}

async function answerQuestion(page) {
  await page.check('[data-question="C.pdf"] input[type="radio"]');
  await page.fill('[data-question="C.pdf"] [data-kuerzel]', 'BOGEN2');
  await page.waitForFunction(() => !document.querySelector('[data-confirm-import]').disabled);
}

describe('the forms run console, the answers and the verdict', () => {
  test("a run's events fill the console and the card; one confirmation imports and the verdict lands in the console", async () => {
    const page = await openMain([], IMPORT_ANSWER);
    await runPlan(page);
    const output = await page.textContent('[data-forms-console] [data-output]');
    assert.ok(output.includes(await text(page, 'localActions.import.batchStart.create', { files: 2, database: 'vireon', host: 'a.praxis' })));
    assert.ok(output.includes(await text(page, 'localActions.import.question.existing_form', { file: 'C.pdf', suggested: 'BOGEN' })));
    // The local-action console of the message list leaves the forms run to this one.
    assert.equal(await page.$('[data-message-list] [data-run-console] [data-run-console]'), null);
    assert.equal(
      await page.textContent('[data-target-line]'),
      `${await text(page, 'localActions.import.card.target', { files: 2, database: 'vireon', host: 'a.praxis' })} (${await text(page, 'localActions.import.card.customer', { kundennummer: '1234' })})`,
    );
    // The field name from the protocol is text, not markup.
    assert.ok((await page.textContent('[data-answers-card] [data-prefills]')).includes('<b>Geb</b>'));
    assert.equal(await page.$('[data-answers-card] [data-prefills] b'), null);
    assert.equal(await page.textContent('[data-blocked]'), await text(page, 'localActions.import.card.blocked_one', { count: 1 }));
    assert.ok(await page.$eval('[data-confirm-import]', (b) => b.disabled));
    // Keeping the taken short name answers nothing.
    await page.check('[data-question="C.pdf"] input[type="radio"]');
    await page.fill('[data-question="C.pdf"] [data-kuerzel]', 'BOGEN');
    assert.ok(await page.$eval('[data-confirm-import]', (b) => b.disabled));
    await answerQuestion(page);
    await page.uncheck('[data-prefill="1:1"]');
    assert.equal(await page.textContent('[data-confirm-import]'), await text(page, 'localActions.import.card.confirm', { count: 2 }));
    await screenshot(page, 'forms-answers-card.png');

    await page.dblclick('[data-confirm-import]');
    await page.waitForFunction(() => typeof window.__finishImport === 'function');
    assert.equal(await page.textContent('[data-confirm-import]'), await text(page, 'localActions.import.card.importing'));
    const sent = await calls(page, 'forms_import_approved');
    assert.equal(sent.length, 1, 'a double click sends one import');
    assert.deepEqual(sent[0], {
      planId: 'plan-fr_A',
      sessionId: S,
      runLines: PLAN_LINES,
      answers: [
        { file: 'C.pdf', action: 'new', kuerzel: 'BOGEN2', approved_prefills: [], acknowledged_match: 'BOGEN' },
        { file: 'A.pdf', action: 'new', kuerzel: 'ANAM', approved_prefills: [{ page: 1, index: 0, command: '$PATNAME' }] },
      ],
    });
    await page.evaluate(() =>
      window.__finishImport({ outcome: 'live_landed', imported: true, safe_to_retry: false, ident: 901, kuerzel: 'ANAM', title: 'Anamnese' }),
    );
    await page.waitForSelector('[data-answers-card]', { state: 'detached' });
    assert.ok(
      (await page.textContent('[data-forms-console] [data-output]')).includes(
        await text(page, 'localActions.import.verdict.live_landed_named', { kuerzel: 'ANAM', title: 'Anamnese' }),
      ),
    );
    await screenshot(page, 'forms-verdict-landed.png');
    await page.close();
  });

  test('a failed import can be confirmed again; a verdict not safe to retry removes the card for good', async () => {
    const page = await openMain([], IMPORT_ANSWER);
    await runPlan(page);
    await answerQuestion(page);
    await page.click('[data-confirm-import]');
    await page.waitForFunction(() => typeof window.__finishImport === 'function');
    await page.evaluate(() => window.__finishImport(null));
    await page.waitForSelector('[data-card-notice="refused"]');
    assert.equal(await page.textContent('[data-card-notice]'), await text(page, 'localActions.import.card.refused'));
    await page.waitForFunction(() => !document.querySelector('[data-confirm-import]').disabled);

    await page.evaluate(() => (window.__finishImport = null));
    await page.click('[data-confirm-import]');
    await page.waitForFunction(() => typeof window.__finishImport === 'function');
    assert.equal((await calls(page, 'forms_import_approved')).length, 2);
    await page.evaluate(() => window.__finishImport({ outcome: 'verify_read_back_failed', imported: false, safe_to_retry: false }));
    await page.waitForSelector('[data-answers-card]', { state: 'detached' });
    assert.ok((await page.textContent('[data-forms-console] [data-output]')).includes(await text(page, 'localActions.import.verdict.verify_read_back_failed')));
    // Another run of the same plan in this chat does not bring the card back.
    await emit(page, 'local-action-run-started', { recipe_id: RECIPE });
    for (const line of PLAN_LINES) await emit(page, 'local-action-line', { recipe_id: RECIPE, line });
    await emit(page, 'local-action-run-finished', { recipe_id: RECIPE, ok: true });
    await page.waitForSelector('[data-forms-console] [data-run-console][data-state="planned"]');
    assert.equal(await page.$('[data-answers-card]'), null);
    await screenshot(page, 'forms-verdict-not-safe.png');
    await page.close();
  });

  test('a stored import record of the plan is shown as the import-result card instead of the console', async () => {
    const events = PLAN_LINES.join('\n');
    const record = {
      outcome: 'live_landed',
      imported: true,
      safe_to_retry: false,
      ident: 901,
      kuerzel: 'ANAM',
      title: 'Anamnese',
      run_lines: PLAN_LINES,
      plan_id: 'plan-fr_A',
    };
    const page = await openMain([
      { id: 'a1', role: 'assistant', content: [{ type: 'tool_use', id: 'tu1', name: 'vireon_forms_plan', input: {} }], timestamp: '2026-12-19T07:00:00Z' },
      {
        id: 'r1',
        role: 'user',
        content: [{ type: 'tool_result', tool_use_id: 'tu1', content: JSON.stringify({ events }) }],
        timestamp: '2026-12-19T07:00:01Z',
      },
      {
        id: 'v1',
        role: 'assistant',
        content: [{ type: 'text', text: '```form-import-verdict\n' + JSON.stringify(record) + '\n```' }],
        timestamp: '2026-12-19T07:00:02Z',
      },
    ]);
    await page.waitForSelector('[data-import-result="live_landed"]');
    assert.equal(await page.$('[data-forms-console]'), null);
    assert.equal(
      await page.textContent('[data-import-result] [data-verdict]'),
      await text(page, 'localActions.import.verdict.live_landed_named', { kuerzel: 'ANAM', title: 'Anamnese' }),
    );
    assert.ok(!(await page.textContent(`[data-chat-view="${S}"]`)).includes('form-import-verdict'));
    await page.click('[data-import-result] [data-show-more]');
    const shown = await page.textContent('[data-result-lines]');
    assert.ok(shown.includes(await text(page, 'localActions.import.formStart', { index: 1, total: 2, file: 'A.pdf' })));
    assert.ok(!shown.includes(await text(page, 'localActions.import.reload.not_needed')), 'the "batch_done" line is left out');
    await screenshot(page, 'forms-import-result-card.png');
    await page.close();
  });
});
