// Every view of the main page and the dialogs a person meets there, in both languages, under axe-core
// and a hit test: no critical or serious finding, and every control a person can reach is what a click
// at its centre hits (nothing but an open modal covers it). The whole main page under Vite's
// development server with the scripted bridge; keeps a11y-<view>-<language>.png (the views, the windows
// and menus over them) and a11y-settings-<section>-<language>.png in CORVELLA_UI_ARTIFACTS.

import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { after, before, describe, test } from 'node:test';
import {
  bridgeStandIn,
  DICTATION_ON,
  launchBrowser,
  noteWithRecording,
  PRACTICE,
  PRACTICE_ANSWERS,
  RECORDING,
  screenshot,
  SIGNED_IN_ANSWERS,
  smallPdf,
  startViewServer,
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

const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
const hoursAgo = (h) => new Date(Date.now() - h * 3_600_000).toISOString();
const CHAT = '5d6f3a10-7c2e-4b8a-9e41-0a2b3c4d5e6f';
const OTHER = '9a8b7c6d-5e4f-4a3b-8c2d-1e0f2a3b4c5d';
const CHATS = [
  { id: CHAT, title: 'Terminarten', updated_at: hoursAgo(1), preview: 'Welche Terminarten gibt es?' },
  { id: OTHER, title: 'New Chat', updated_at: hoursAgo(2), preview: '' },
];
const NOTES = [{ id: 'a0000000-0000-4000-8000-000000000000', title: 'Notiz', preview: 'Text', updatedAt: hoursAgo(3), coverImageId: null }];
const DOCS = [
  {
    id: 'd0000000-0000-4000-8000-000000000000',
    versionId: 'v1',
    title: 'Handbuch',
    content: '<p>Handbuch</p>',
    tags: [],
    sharedWithRoles: [],
    sharedWithUsers: [],
    isShared: false,
    isStale: false,
    updatedAt: hoursAgo(4),
  },
];
// A finished query, its result, and an answer the person stopped.
const CONVERSATION = [
  { id: 'm1', role: 'user', content: [{ type: 'text', text: 'Welche Terminarten gibt es?' }], created_at: hoursAgo(1) },
  {
    id: 'm2',
    role: 'assistant',
    content: [
      { type: 'text', text: 'Ich sehe nach.' },
      { type: 'tool_use', id: 'q1', name: 'vireon_query', input: { sql: 'SELECT 1' } },
    ],
    created_at: hoursAgo(1),
  },
  { id: 'm3', role: 'user', content: [{ type: 'tool_result', tool_use_id: 'q1', content: '[{"anzahl":3}]' }], created_at: hoursAgo(1) },
  { id: 'm4', role: 'assistant', content: [{ type: 'text', text: 'Die Praxis hat drei Terminarten.' }], stopped: true, created_at: hoursAgo(1) },
];
const ANSWERS = `{
  ...${JSON.stringify(SIGNED_IN_ANSWERS)},
  list_sessions: ${JSON.stringify(CHATS)},
  list_sessions_for_search: ${JSON.stringify(CHATS)},
  load_session: ({ sessionId }) => ({ id: sessionId, title: 'Terminarten', messages: sessionId === '${CHAT}' ? ${JSON.stringify(CONVERSATION)} : [] }),
  notes_list: () => ({ notes: ${JSON.stringify(NOTES)}, nextCursor: null }),
  note_draft_list: [],
  knowledge_list_documents: () => ({ documents: ${JSON.stringify(DOCS)}, hasMore: false, nextCursor: null, total: 1 }),
  documents_capabilities_many: ({ ids }) => ids.map((id) => ({ document_id: id, can_delete: true, can_edit: true, can_share: true })),
  environment_info: { name: 'test', release: false, webUrl: 'https://web.test' },
  get_current_user_id: 'u0',
  respond_to_write_approval: null,
  respond_to_local_action: null,
}`;

// `answers` as data; `source`, when given, as the source of an object whose answers may be functions;
// `storage`, the page's stored choices (feature flags).
async function openMain(address, locale, answers = {}, source = '{}', storage = {}) {
  const page = await browser.context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(e.message));
  await page.addInitScript(
    ([l, stored]) => {
      localStorage.clear();
      localStorage.setItem('corvella_locale', l);
      for (const [k, v] of Object.entries(stored)) localStorage.setItem(k, v);
    },
    [locale, storage],
  );
  await page.addInitScript(bridgeStandIn);
  await page.addInitScript(`window.__bridgeAnswers = { ...${ANSWERS}, ...${JSON.stringify(answers)}, ...${source} };`);
  await page.goto(`${server.origin}/browser-tests/views.html?view=main${address}`);
  await page.waitForSelector('[data-shell=main] [data-sidebar], [data-welcome]');
  return { page, problems };
}

// axe-core's critical and serious findings on the page as it is now.
async function findings(page) {
  await page.evaluate(axeSource);
  return page.evaluate(async () => {
    const result = await window.axe.run(document, { resultTypes: ['violations'] });
    return result.violations
      .filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
  });
}

// Controls a click at their centre would not reach: covered by something that is not an open modal
// dialog or open popup menu (whose own controls are checked in its place); a popup menu covers the
// page beneath it.
function covered(page) {
  return page.evaluate(() => {
    // The topmost open modal: a question asked over a dialog is drawn after (inside) it.
    const modals = document.querySelectorAll('[role="dialog"][aria-modal="true"], [role="alertdialog"][aria-modal="true"]');
    // The user menu and the "New" menu hold the page while open (a click beside them closes them).
    const modal = modals[modals.length - 1] ?? document.querySelector('[data-user-menu][role="menu"], [data-new-menu][role="menu"]');
    const out = [];
    for (const el of document.querySelectorAll('button, a[href], input, textarea, select, [tabindex="0"]')) {
      if (modal && !modal.contains(el)) continue;
      const r = el.getBoundingClientRect();
      const style = getComputedStyle(el);
      if (r.width === 0 || r.height === 0 || style.visibility === 'hidden' || el.closest('[aria-hidden="true"], [inert]')) continue;
      const x = r.left + r.width / 2;
      const y = r.top + r.height / 2;
      if (x < 0 || y < 0 || x > innerWidth || y > innerHeight) continue;
      // Inside a scrolled box, only what the box shows counts.
      let clipped = false;
      for (let p = el.parentElement; p; p = p.parentElement) {
        const s = getComputedStyle(p);
        if (!/(auto|scroll|hidden)/.test(s.overflow + s.overflowY + s.overflowX)) continue;
        const b = p.getBoundingClientRect();
        if (x < b.left || x > b.right || y < b.top || y > b.bottom) clipped = true;
      }
      if (clipped) continue;
      const hit = document.elementFromPoint(x, y);
      // A popup menu the person opened lies over the page beneath it, as it should.
      const popup = '[role="menu"], [data-org-list]';
      if (hit && !el.closest(popup) && hit.closest(popup)) continue;
      if (!hit || !(hit === el || el.contains(hit))) {
        const name = el.getAttribute('aria-label') || el.textContent.trim().slice(0, 40) || el.outerHTML.slice(0, 60);
        out.push(`"${name}" at ${Math.round(x)},${Math.round(y)} is under ${hit ? hit.outerHTML.slice(0, 80) : 'nothing'}`);
      }
    }
    return out;
  });
}

const VIEWS = [
  { name: 'new-chat', address: '#/', ready: '[data-shell=main] [data-sidebar]' },
  { name: 'chat', address: `#/chat/${CHAT}`, ready: '[data-chat-view] [data-stopped]' },
  { name: 'chats', address: '#/chats', ready: '[data-shell=main] [data-content]' },
  { name: 'knowledge', address: '#/knowledge', ready: '[data-shell=main] [data-content]' },
  { name: 'organizations', address: '#/organizations', ready: '[data-shell=main] [data-content]' },
  {
    name: 'note',
    address: `#/notes/${NOTES[0].id}`,
    answers: {
      notes_get: {
        id: NOTES[0].id,
        organizationId: 'o1',
        title: 'Notiz',
        contentHtml: '<p>Text der Notiz</p>',
        revision: 1,
        updatedAt: hoursAgo(3),
        createdAt: hoursAgo(4),
      },
    },
    ready: '[data-editor-kind="note"]',
  },
  {
    name: 'dictation',
    address: '#/dictation',
    answers: {
      dictation_status: { available: true, accessibility: true, microphone: 'allowed', typingBlocked: false, typingBlockedBy: null, holdKey: 'F9' },
      dictation_history_list: {
        items: [
          { id: 'h1', text: 'Befund diktiert', outcome: 'inserted', language: 'de', createdAt: hoursAgo(1) },
          { id: 'h2', text: 'Befund nicht getippt', outcome: 'not_typed', language: 'de', createdAt: hoursAgo(30) },
        ],
        nextCursor: null,
      },
    },
    ready: '[data-view="dictation"] [data-history-item="h2"]',
  },
  {
    name: 'dictionary',
    address: '#/dictation/dictionary',
    answers: {
      dictation_get_settings: DICTATION_ON.dictation_get_settings,
      dictation_vocabulary_list: { entries: [{ id: 'v1', content: 'Ibuprofen', soundsLike: ['ibu profen'] }], limit: 200 },
    },
    ready: '[data-view="dictation-dictionary"][data-dictionary-language]',
  },
];

// Views a person reaches by acting in one: an organisation's members, files dropped into a new chat
// (a folder with a refusal), and an approved script's run console in its chat.
const MEMBERS = ['anna@x.de', 'bernd@praxis.de', 'dora@example.org', 'carla.schmidt@praxis-sued.de', 'emil@praxis.de', 'frieda@praxis.de'];
const REACHED = [
  {
    name: 'organization-members',
    address: '#/organizations',
    answers: {
      list_user_organizations: [{ id: 'o1', name: 'Praxis Nord', is_personal: false, role: 'owner' }],
      get_organization_details: { id: 'o1', name: 'Praxis Nord', slug: 'praxis-nord', is_personal: false, created_at: hoursAgo(90), updated_at: hoursAgo(9) },
      list_organization_members: MEMBERS.map((email, i) => ({
        user_id: `u${i}`,
        email,
        full_name: null,
        role: i === 0 ? 'owner' : 'member',
        joined_at: hoursAgo(50),
      })),
    },
    act: (page) => page.click('[data-org-card="o1"]'),
    ready: '[data-org-view="detail"] [data-avatar]',
  },
  {
    name: 'dropped-files',
    address: '#/',
    source: `{
      expand_dropped_paths: ({ paths }) => ({
        files: ['/drop/Formular.pdf', '/drop/Liste.csv'],
        rejected: [{ name: 'weg.pdf', code: 'missing', count: null, reason: 'cannot be read' }],
      }),
      'plugin:fs|read_file': ({ path }) => Array.from(new TextEncoder().encode('%PDF-1.7 ' + path)),
      file_refs_register: ({ paths }) => paths.map((p, i) => ({ ref_id: 'fr_' + (i + 1), name: p.split('/').pop(), bytes: 30 })),
    }`,
    act: async (page) => {
      await page.waitForFunction(() => window.__bridgeCalls.some((c) => c.name === 'event:listen' && c.args.event === 'file-drop'));
      await page.evaluate(() => window.__bridgeEmit('file-drop', { paths: ['/drop', '/elsewhere/weg.pdf'], position: { x: 10, y: 10 } }));
    },
    ready: '[data-tile="Formular.pdf"]',
  },
  {
    name: 'run-console',
    address: `#/chat/${CHAT}`,
    act: async (page) => {
      await page.waitForSelector('[data-chat-view] [data-stopped]');
      await page.waitForFunction(() => window.__bridgeCalls.some((c) => c.name === 'event:listen' && c.args.event === 'local-action-line'));
      await page.evaluate((chat) => {
        window.__bridgeEmit('local-action-run-started', { recipe_id: 'vireon_client_check', request_id: 'l1', session_id: chat, title: 'Prüft den Client' });
        for (let i = 1; i <= 30; i++) window.__bridgeEmit('local-action-line', { recipe_id: 'vireon_client_check', line: `Zeile ${i}` });
      }, CHAT);
    },
    ready: '[data-run-console]',
  },
];

// A cloud document, a sent PDF and a picture in a chat, and the practice the form import writes to.
const PDF = smallPdf('Anmeldung');
const PDF_BASE64 = PDF.toString('base64');
const PICTURE = Buffer.from('<svg xmlns="http://www.w3.org/2000/svg" width="240" height="160"><rect width="240" height="160" fill="#2f6f4f"/></svg>').toString(
  'base64',
);
const CLOUD_DOC = {
  id: DOCS[0].id,
  versionId: 'v1',
  revision: 3,
  title: 'Handbuch',
  content: '<p>Erster Absatz des Handbuchs</p>',
  content_format: 'html',
  tags: ['praxis'],
  fileType: null,
  capabilities: { canEdit: true, canShare: true, canDelete: true },
  updatedAt: hoursAgo(4),
  createdByName: 'Anna',
  sharedWithRoles: [],
  sharedWithUsers: [],
  sourceSessionId: null,
};
const DOCUMENT_ANSWERS = {
  documents_read: { document: CLOUD_DOC },
  documents_edit_start: { versionId: 'v2', revision: 3, updatedAt: hoursAgo(4) },
  documents_edit_save: { revision: 4, updatedAt: hoursAgo(0) },
  documents_capabilities: { can_delete: true, can_edit: true, can_share: true },
};
const FORMS_ANSWERS = {
  ...PRACTICE_ANSWERS,
  forms_inspect_refs: ({ refIds }) =>
    refIds.map((id) => ({ ref_id: id, name: 'Anmeldung.pdf', bytes: 900, too_large: false, is_pdf: true, unreadable: null, from_folder: null, summary: null })),
};
// A chat whose person sent a PDF and a picture.
const SENT = 'c3d4e5f6-0718-4293-a4b5-c6d7e8f90a1b';
const SENT_CONVERSATION = [
  {
    id: 'u1',
    role: 'user',
    content: [
      { type: 'text', text: 'Hier das Formular und ein Bild' },
      { type: 'document', title: 'Anmeldung.pdf', source: { type: 'base64', media_type: 'application/pdf', data: PDF_BASE64 } },
      { type: 'image', source: { type: 'base64', media_type: 'image/svg+xml', data: PICTURE } },
    ],
    created_at: hoursAgo(1),
  },
  { id: 'a1', role: 'assistant', content: [{ type: 'text', text: 'Danke, ich sehe das Formular.' }], created_at: hoursAgo(1) },
];
const SENT_SOURCE = `{
  list_sessions: ${JSON.stringify([...CHATS, { id: SENT, title: 'Formular', updated_at: hoursAgo(1), preview: 'Hier das Formular' }])},
  load_session: () => ({ id: '${SENT}', title: 'Formular', messages: ${JSON.stringify(SENT_CONVERSATION)} }),
  forms_inspect_refs: ${FORMS_ANSWERS.forms_inspect_refs.toString()},
}`;
const { forms_inspect_refs: _inspect, ...FORMS_DATA } = FORMS_ANSWERS;
// The chat whose person sent a form and a picture, with the form import's answers.
const SENT_CHAT = { address: `#/chat/${SENT}`, answers: FORMS_DATA, source: SENT_SOURCE };
const OLD_KNOWLEDGE = { 'flag:KNOWLEDGE_HUB': 'false' };
const OLD_DOCUMENT = { knowledge_get_document: { ...DOCS[0], createdBy: 'u1' } };
// The item of the open document menu that reads the text of `key`.
const menuItem = async (page, key) => {
  const label = await page.evaluate((k) => window.__t(k), key);
  await page.locator(`[data-doc-menu="${DOCS[0].id}"] [role="menuitem"]`, { hasText: label }).click();
};
const openOldCard = async (page) => {
  await page.waitForSelector(`[data-doc-card="${DOCS[0].id}"]`);
  await page.click(`[data-doc-card="${DOCS[0].id}"] > button`);
  await page.waitForSelector('[data-dialog="document"]');
};

// The pages and dialogs of documents, files and the form import, reached as a person reaches them.
const DIALOGS = [
  {
    name: 'document-page',
    address: `#/documents/${DOCS[0].id}`,
    answers: DOCUMENT_ANSWERS,
    ready: '[data-document-view="loaded"] [data-editor-kind="document"]',
  },
  {
    name: 'document-new',
    address: '#/knowledge',
    answers: DOCUMENT_ANSWERS,
    act: (page) => page.click('[data-view="knowledge-hub"] [data-action="create-document"]'),
    ready: '[data-view="document"] [data-editor-kind="document"]',
  },
  {
    name: 'hub-document-menu',
    address: '#/knowledge',
    answers: DOCUMENT_ANSWERS,
    act: async (page) => {
      await page.click(`[data-view="knowledge-hub"] [data-doc-menu="${DOCS[0].id}"] > button`);
    },
    ready: `[data-doc-menu="${DOCS[0].id}"] [role="menu"]`,
  },
  {
    name: 'hub-document-rename',
    address: '#/knowledge',
    answers: { ...DOCUMENT_ANSWERS, documents_rename: null },
    act: async (page) => {
      await page.click(`[data-view="knowledge-hub"] [data-doc-menu="${DOCS[0].id}"] > button`);
      await menuItem(page, 'knowledge.modal.rename');
    },
    ready: '[role="dialog"] input',
  },
  {
    name: 'hub-document-delete',
    address: '#/knowledge',
    answers: { ...DOCUMENT_ANSWERS, documents_delete: null },
    act: async (page) => {
      await page.click(`[data-view="knowledge-hub"] [data-doc-menu="${DOCS[0].id}"] > button`);
      await menuItem(page, 'knowledge.modal.delete');
    },
    ready: '[role="dialog"] button.bg-red-600',
  },
  {
    name: 'knowledge-create',
    address: '#/knowledge',
    storage: OLD_KNOWLEDGE,
    act: async (page) => {
      await page.click('[data-view="knowledge-page"] [data-create-menu]');
      await page.click('[data-view="knowledge-page"] [role="menuitem"] >> nth=0');
    },
    ready: '[role="dialog"] input',
  },
  {
    name: 'knowledge-upload',
    address: '#/knowledge',
    storage: OLD_KNOWLEDGE,
    act: async (page) => {
      await page.click('[data-view="knowledge-page"] [data-create-menu]');
      await page.click('[data-view="knowledge-page"] [role="menuitem"] >> nth=1');
    },
    ready: '[role="dialog"]',
  },
  {
    name: 'knowledge-document',
    address: '#/knowledge',
    storage: OLD_KNOWLEDGE,
    answers: OLD_DOCUMENT,
    act: openOldCard,
    ready: '[data-dialog="document"] [data-visibility]',
  },
  {
    name: 'knowledge-share',
    address: '#/knowledge',
    storage: OLD_KNOWLEDGE,
    answers: {
      ...OLD_DOCUMENT,
      knowledge_get_shareable_users: [
        { userId: 'u1', email: 'bernd@praxis.de', role: 'member' },
        { userId: 'u2', email: 'carla@praxis.de', role: 'admin' },
      ],
    },
    act: async (page) => {
      await openOldCard(page);
      const share = await page.evaluate(() => window.__t('knowledge.modal.share'));
      await page.locator('[data-dialog="document"] button', { hasText: share }).click();
    },
    ready: '[data-dialog="share"]',
  },
  {
    name: 'knowledge-edit',
    address: '#/knowledge',
    storage: OLD_KNOWLEDGE,
    answers: OLD_DOCUMENT,
    act: async (page) => {
      await openOldCard(page);
      const edit = await page.evaluate(() => window.__t('knowledge.modal.edit'));
      await page.locator('[data-dialog="document"] button', { hasText: edit }).click();
    },
    ready: '[role="dialog"] [contenteditable="true"]',
  },
  {
    name: 'knowledge-delete',
    address: '#/knowledge',
    storage: OLD_KNOWLEDGE,
    answers: { ...OLD_DOCUMENT, documents_delete: null },
    act: async (page) => {
      await openOldCard(page);
      await page.click('[data-dialog="document"] button.text-red-600');
    },
    ready: '[role="dialog"] button.bg-red-600',
  },
  {
    name: 'forms-offer',
    ...SENT_CHAT,
    ready: '[data-offer-card="lastPdfs"] [data-offer-file="Anmeldung.pdf"]',
  },
  {
    name: 'forms-practice',
    ...SENT_CHAT,
    act: async (page) => {
      await page.click('[data-offer-card="lastPdfs"] [data-offer-import]');
    },
    ready: '[data-dialog="import-target"] [data-saved-connection="a"] input:checked',
  },
  {
    name: 'forms-consent',
    ...SENT_CHAT,
    act: async (page) => {
      await page.click('[data-offer-card="lastPdfs"] [data-offer-import]');
      await page.waitForSelector('[data-dialog="import-target"] [data-saved-connection="a"] input:checked');
      await page.click('[data-use-practice]');
    },
    ready: '[data-dialog="form-consent"]',
  },
  {
    name: 'sent-file',
    ...SENT_CHAT,
    act: async (page) => {
      await page.click('article[data-message-id="u1"] [data-attachment] >> nth=0');
    },
    ready: '[data-document-panel] [data-pdf-pages] canvas',
  },
  {
    name: 'image-window',
    ...SENT_CHAT,
    act: async (page) => {
      await page.click('article[data-message-id="u1"] [data-attachment] >> nth=1');
    },
    ready: '[data-image-window] img',
  },
  {
    name: 'file-preview',
    address: '#/',
    source: `{
      expand_dropped_paths: ({ paths }) => ({ files: paths, rejected: [] }),
      'plugin:fs|read_file': () => ${JSON.stringify([...PDF])},
      file_refs_register: ({ paths }) => paths.map((p, i) => ({ ref_id: 'fr_' + (i + 1), name: p.split('/').pop(), bytes: ${PDF.length} })),
    }`,
    act: async (page) => {
      await page.waitForFunction(() => window.__bridgeCalls.some((c) => c.name === 'event:listen' && c.args.event === 'file-drop'));
      await page.evaluate(() => window.__bridgeEmit('file-drop', { paths: ['/drop/Anmeldung.pdf'], position: { x: 10, y: 10 } }));
      await page.click('[data-tile="Anmeldung.pdf"]');
    },
    ready: '[data-preview-panel] [data-pdf-pages] canvas',
  },
];

// The rest of the views and the dialogs of chats and organisations.
const ORGANIZATION = REACHED[0].answers;
const openOrganization = async (page) => {
  await page.click('[data-org-card="o1"]');
  await page.waitForSelector('[data-org-view="detail"] [data-avatar]');
};
const chatRowMenu = async (page, item) => {
  const row = `[data-knowledge-lanes] [data-row-menu="chat:${CHAT}"]`;
  await page.click(`${row} > button`);
  await page.click(`${row} [role="menuitem"] >> nth=${item}`);
};
const chatsListMenu = async (page, key) => {
  await page.click(`[data-session-menu="${CHAT}"]`);
  const label = await page.evaluate((k) => window.__t(k), key);
  await page.locator('button', { hasText: label }).click();
};
// A note holding a recording that is uploaded and not yet transcribed.
const RECORDING_NOTE = noteWithRecording(NOTES[0].id);
const recordingAction = async (page, action) => {
  await page.click(`[data-recording-card="${RECORDING}"] [data-recording-menu]`);
  await page.click(`[data-recording-actions] [data-action="${action}"]`);
};
const MORE = [
  {
    name: 'recording-transcribe',
    address: `#/notes/${NOTES[0].id}`,
    ...RECORDING_NOTE,
    act: (page) => recordingAction(page, 'transcribe'),
    ready: '[data-transcribe-dialog] [data-transcribe-start]',
  },
  {
    name: 'recording-delete',
    address: `#/notes/${NOTES[0].id}`,
    ...RECORDING_NOTE,
    act: (page) => recordingAction(page, 'delete'),
    ready: '[data-recording-delete] [data-confirm-delete]',
  },
  { name: 'welcome', address: '#/', answers: { auth_is_logged_in: false, auth_get_session: null }, ready: '[data-welcome] [data-action]' },
  { name: 'new-menu', address: '#/', act: (page) => page.click('[data-sidebar] [data-nav="new"]'), ready: '[data-new-menu] [role="menuitem"]' },
  {
    name: 'organization-switcher',
    address: '#/',
    answers: {
      list_user_organizations: [
        { id: 'o1', name: 'Praxis Nord', is_personal: false, role: 'owner' },
        { id: 'o2', name: 'Anna', is_personal: true, role: 'owner' },
      ],
    },
    act: (page) => page.click('[data-org-switcher]'),
    ready: '[data-org-list] [data-org-id="o2"]',
  },
  {
    name: 'dictation-delete-all',
    address: '#/dictation',
    answers: VIEWS.find((v) => v.name === 'dictation').answers,
    act: async (page) => {
      await page.waitForSelector('[data-view="dictation"] [data-history-item="h2"]');
      await page.click('[data-history-menu]');
      await page.click('[data-history-delete-all]');
    },
    ready: '[role="alertdialog"] [data-confirm-cancel]',
  },
  {
    name: 'dictionary-remove',
    address: '#/dictation/dictionary',
    answers: VIEWS.find((v) => v.name === 'dictionary').answers,
    act: async (page) => {
      await page.waitForSelector('[data-view="dictation-dictionary"][data-dictionary-language]');
      await page.click('[data-entry-remove="v1"]');
    },
    ready: '[role="alertdialog"] [data-confirm-cancel]',
  },
  {
    name: 'chats-list-rename',
    address: '#/chats',
    storage: { 'flag:KNOWLEDGE_HUB': 'false' },
    answers: { update_session_title: null },
    act: (page) => chatsListMenu(page, 'navigation.chats.renameChat'),
    ready: '[role="dialog"] [data-rename-input]',
  },
  {
    name: 'chats-list-delete',
    address: '#/chats',
    storage: { 'flag:KNOWLEDGE_HUB': 'false' },
    answers: { delete_session: null },
    act: (page) => chatsListMenu(page, 'navigation.chats.deleteChat'),
    ready: '[role="dialog"] [data-confirm-delete]',
  },
  { name: 'projects', address: '#/projects', ready: '[data-shell=main] [data-content]' },
  { name: 'agents', address: '#/agents', ready: '[data-shell=main] [data-content]' },
  { name: 'not-found', address: '#/nirgends', ready: '[data-view="not-found"]' },
  { name: 'chat-rename', address: '#/', answers: { update_session_title: null }, act: (page) => chatRowMenu(page, 0), ready: '[role="dialog"] input' },
  { name: 'chat-delete', address: '#/', answers: { delete_session: null }, act: (page) => chatRowMenu(page, 1), ready: '[data-confirm-delete]' },
  {
    name: 'save-to-knowledge',
    address: `#/chat/${CHAT}`,
    act: async (page) => {
      await page.waitForSelector('[data-chat-view] [data-stopped]');
      await page.click('[data-more-options]');
      const label = await page.evaluate(() => window.__t('chat.saveToKnowledge'));
      await page.locator('[role="menu"] [role="menuitem"], [role="menu"] button', { hasText: label }).first().click();
    },
    ready: '[data-save-dialog] h2',
  },
  {
    name: 'organization-create',
    address: '#/organizations',
    act: (page) => page.click('[data-action="create-organization"]'),
    ready: '[role="dialog"] input',
  },
  {
    name: 'organization-invite',
    address: '#/organizations',
    answers: ORGANIZATION,
    act: async (page) => {
      await openOrganization(page);
      await page.click('[data-action="invite"]');
    },
    ready: '[role="dialog"] input',
  },
  {
    name: 'organization-rename',
    address: '#/organizations',
    answers: ORGANIZATION,
    act: async (page) => {
      await openOrganization(page);
      await page.click('[data-action="org-actions"]');
      await page.click('[data-org-actions] [data-action="rename"]');
    },
    ready: '[data-action="rename-submit"]',
  },
  {
    name: 'organization-delete',
    address: '#/organizations',
    answers: ORGANIZATION,
    act: async (page) => {
      await openOrganization(page);
      await page.click('[data-action="org-actions"]');
      await page.click('[data-org-actions] [data-action="delete"]');
    },
    ready: '[data-action="delete-confirm"]',
  },
];

for (const locale of ['de', 'en']) {
  describe(`every view in ${locale}`, () => {
    for (const view of [...VIEWS, ...REACHED, ...DIALOGS, ...MORE]) {
      test(`${view.name}: nothing critical or serious, no control covered`, async () => {
        const { page, problems } = await openMain(view.address, locale, view.answers, view.source, view.storage);
        await view.act?.(page);
        await page.waitForSelector(view.ready);
        const found = { axe: await findings(page), covered: await covered(page) };
        await screenshot(page, `a11y-${view.name}-${locale}.png`);
        assert.deepEqual(found, { axe: [], covered: [] });
        assert.deepEqual(problems, []);
        await page.close();
      });
    }
  });
}

// The windows and menus opened over a view: the search window, the user menu, the settings window and
// the sign-out question.
const OVERLAYS = [
  { name: 'search-window', open: (page) => page.keyboard.press('Control+k'), ready: '[data-search-window]' },
  { name: 'user-menu', open: (page) => page.click('[data-action="user-menu"]'), ready: '[data-user-menu] [data-action="logout"]' },
  {
    name: 'settings',
    open: async (page) => {
      await page.click('[data-action="user-menu"]');
      await page.click('[data-user-menu] [data-action="settings"]');
    },
    ready: '[data-settings-window]',
  },
  {
    name: 'sign-out',
    open: async (page) => {
      await page.click('[data-action="user-menu"]');
      await page.click('[data-user-menu] [data-action="logout"]');
    },
    // The question is asked only while drafts would stay unsent.
    answers: { note_draft_list: [{ note_id: 'n-1', title: 'Befund' }] },
    ready: '[data-sign-out="unsent"]',
  },
];

// The dialogs inside the settings window: a connector's page, its reset question, forgetting every
// saved practice, and the microphone test.
const openSection = async (page, section) => {
  await page.click('[data-action="user-menu"]');
  await page.click('[data-user-menu] [data-action="settings"]');
  await page.click(`[data-settings-nav="${section}"]`);
  await page.waitForSelector(`[data-settings-window="${section}"]`);
};
const openConnector = async (page) => {
  await openSection(page, 'connectors');
  await page.click('[data-connector="vireon"]');
  await page.waitForSelector('[data-connector-detail]');
};
const CONNECTOR = { ...FORMS_DATA, vireon_list_connections: [PRACTICE, { ...PRACTICE, id: 'b', host: 'b.praxis', kundennummer: '5678' }] };
OVERLAYS.push(
  { name: 'connector-detail', answers: CONNECTOR, open: openConnector, ready: '[data-connector-detail] [data-connection="a"]' },
  {
    name: 'connector-reset',
    answers: CONNECTOR,
    open: async (page) => {
      await openConnector(page);
      await page.click('[data-connector-detail] [data-reset]');
    },
    ready: '[data-reset-confirm] [data-reset-cancel]',
  },
  {
    name: 'practice-forget-all',
    answers: CONNECTOR,
    open: async (page) => {
      await openConnector(page);
      await page.click('[data-forget-all]');
    },
    ready: '[data-forget-confirm]',
  },
  {
    name: 'microphone-test',
    answers: DICTATION_ON,
    open: async (page) => {
      await openSection(page, 'dictation');
      await page.click('[data-dictation-test]');
    },
    ready: '[data-mic-test]',
  },
);

for (const locale of ['de', 'en']) {
  describe(`the windows and menus in ${locale}`, () => {
    for (const overlay of OVERLAYS) {
      test(`${overlay.name}: nothing critical or serious, no control covered`, async () => {
        const { page, problems } = await openMain('#/', locale, overlay.answers);
        await overlay.open(page);
        await page.waitForSelector(overlay.ready);
        const found = { axe: await findings(page), covered: await covered(page) };
        await screenshot(page, `a11y-${overlay.name}-${locale}.png`);
        assert.deepEqual(found, { axe: [], covered: [] });
        assert.deepEqual(problems, []);
        await page.close();
      });
    }
  });
}

for (const locale of ['de', 'en']) {
  test(`every section of the settings window in ${locale}: nothing critical or serious, no control covered`, async () => {
    // Dictation offered, so its section is listed too.
    const { page, problems } = await openMain('#/', locale, {
      ...DICTATION_ON,
      dictation_get_settings: { ...DICTATION_ON.dictation_get_settings, microphone: 'USB Headset', everSucceeded: false, interfaceLanguage: locale },
    });
    await page.click('[data-action="user-menu"]');
    await page.click('[data-user-menu] [data-action="settings"]');
    await page.waitForSelector('[data-settings-window]');
    const sections = await page.$$eval('[data-settings-nav]', (all) => all.map((e) => e.dataset.settingsNav));
    assert.ok(sections.includes('dictation'), `the sections: ${sections}`);
    const found = {};
    for (const section of sections) {
      await page.click(`[data-settings-nav="${section}"]`);
      await page.waitForSelector(`[data-settings-window="${section}"]`);
      // A section that reads its state shows it once the reading settled.
      await page.waitForLoadState('networkidle');
      const section_found = { axe: await findings(page), covered: await covered(page) };
      if (section_found.axe.length || section_found.covered.length) found[section] = section_found;
      await screenshot(page, `a11y-settings-${section}-${locale}.png`);
    }
    assert.deepEqual(found, {});
    assert.deepEqual(problems, []);
    await page.close();
  });
}

// The approval questions as the person meets them in a chat: a request of another chat is a notice
// that covers nothing; the card of this chat and the local-action card hold to the rules as well.
const WRITE = (id, session) => ({
  request_id: id,
  session_id: session,
  tool_name: 'vireon_import_terminarten',
  proposal: {
    statements: [{ sql: 'UPDATE terminart SET farbe = $1 WHERE kuerzel = $2', params: ['0.400000#0.600000#0.200000#1.000000,', 'ab'] }],
    target: { host: 'praxis.local', port: 5432, database: 'vireon', username: 'corvella', kundennummer: '40123' },
    created: 0,
    skipped: 0,
    changes: [{ class: 'Terminart', kind: 'Update', count: 1 }],
  },
});
const ACTION = {
  request_id: 'l1',
  session_id: CHAT,
  recipe_id: 'vireon_client_check',
  integration: 'vireon',
  summary: 'Prüft den Client',
  script: 'echo ok\n',
  resolved: { host: 'praxis.local' },
};

for (const locale of ['de', 'en']) {
  test(`the approval notice and cards in ${locale}: nothing critical or serious, the notice covers nothing`, async () => {
    const { page, problems } = await openMain(`#/chat/${CHAT}`, locale);
    await page.waitForSelector('[data-chat-view] [data-stopped]');
    await page.waitForFunction(() => window.__bridgeCalls.some((x) => x.name === 'event:listen' && x.args.event === 'local-action-request'));
    await page.evaluate((r) => window.__bridgeEmit('vireon-write-approval-request', r), WRITE('w-other', OTHER));
    await page.waitForSelector(`[data-approval-notice] [data-notice-session="${OTHER}"]`);
    assert.equal(await page.$('[data-dialog="write-approval"]'), null);
    const found = { notice: { axe: await findings(page), covered: await covered(page) } };
    await screenshot(page, `a11y-approval-notice-${locale}.png`);
    await page.evaluate((r) => window.__bridgeEmit('vireon-write-approval-request', r), WRITE('w-here', CHAT));
    await page.waitForSelector('[data-dialog="write-approval"] [data-approval-heading]');
    found.write = await findings(page);
    await screenshot(page, `a11y-write-approval-${locale}.png`);
    await page.click('[data-dialog="write-approval"] [data-deny]');
    await page.evaluate((r) => window.__bridgeEmit('local-action-request', r), ACTION);
    await page.waitForSelector('[data-dialog="local-action"]');
    found.action = await findings(page);
    assert.deepEqual(found, { notice: { axe: [], covered: [] }, write: [], action: [] });
    assert.deepEqual(problems, []);
    await page.close();
  });
}
