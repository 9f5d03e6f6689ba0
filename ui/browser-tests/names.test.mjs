// Names as a person reads them, in chromium under Vite's development server with the scripted bridge:
// a chat, a note, a document, an organisation, a member and a saved practice connection whose names
// carry a right-to-left override (U+202E) and a zero-width space (U+200B) are shown without them in
// the sidebar feed, the hub, the document page, the organisation switcher, the organisations page
// and settings' connection list. Keeps names-sidebar.png, names-hub.png, names-document.png,
// names-switcher.png, names-members.png and names-settings.png in CORVELLA_UI_ARTIFACTS.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { bridgeStandIn, launchBrowser, screenshot, SIGNED_IN_ANSWERS, startViewServer } from './harness.mjs';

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

const RLO = '\u202e';
const ZWSP = '\u200b';
// Each name as stored, and as it must read.
const NAMES = {
  chat: [`Chat${ZWSP} Abrechnung${RLO}`, 'Chat Abrechnung'],
  note: [`Notiz${RLO}txt.exe${ZWSP}`, 'Notiztxt.exe'],
  document: [`Rechnung${RLO}fdp.exe`, 'Rechnungfdp.exe'],
  organization: [`Praxis${ZWSP} ${RLO}Nord`, 'Praxis Nord'],
  member: [`Anna${RLO} Berg${ZWSP}`, 'Anna Berg'],
  connection: [`Praxis${RLO} Süd${ZWSP}`, 'Praxis Süd'],
};
const stored = (kind) => NAMES[kind][0];
const shown = (kind) => NAMES[kind][1];

const CHAT = 'c0000001-0000-4000-8000-000000000000';
const NOTE = 'a0000001-0000-4000-8000-000000000000';
const DOC = 'd0000001-0000-4000-8000-000000000000';
const NOW = new Date(2026, 11, 18, 12, 0, 0).getTime();
const at = (hours) => new Date(NOW - hours * 3_600_000).toISOString();

const DOCUMENT = {
  id: DOC,
  versionId: 'v1',
  title: stored('document'),
  content: '<p>Inhalt</p>',
  tags: [],
  sharedWithRoles: [],
  sharedWithUsers: [],
  isShared: false,
  isStale: false,
  updatedAt: at(3),
};
const ORG = { id: 'o1', name: stored('organization'), slug: 'praxis', is_personal: false, role: 'owner', member_count: 1, created_at: at(100) };

const MAIN = `{
  ...${JSON.stringify(SIGNED_IN_ANSWERS)},
  list_user_organizations: ${JSON.stringify([ORG])},
  get_current_user_id: 'u1',
  get_default_organization_id: 'o1',
  get_pending_organization_invites: [],
  get_organization_details: ${JSON.stringify({ id: 'o1', name: stored('organization'), slug: 'praxis', is_personal: false, created_at: at(100), updated_at: at(100) })},
  list_organization_members: ${JSON.stringify([{ user_id: 'u1', email: 'anna@example.test', full_name: stored('member'), role: 'owner', joined_at: at(100) }])},
  list_sessions: ${JSON.stringify([{ id: CHAT, title: stored('chat'), updated_at: at(1) }])},
  list_sessions_for_search: ${JSON.stringify([{ id: CHAT, title: stored('chat'), updated_at: at(1) }])},
  notes_list: { notes: ${JSON.stringify([{ id: NOTE, title: stored('note'), preview: 'Text', updatedAt: at(2), coverImageId: null }])}, nextCursor: null },
  note_draft_list: [],
  knowledge_list_documents: { documents: ${JSON.stringify([DOCUMENT])}, hasMore: false, nextCursor: null, total: 1 },
  documents_capabilities_many: ({ ids }) => ids.map((id) => ({ document_id: id, can_delete: false, can_edit: false, can_share: false })),
  documents_capabilities: { can_delete: false, can_edit: false, can_share: false },
  documents_read: ${JSON.stringify({
    document: {
      ...DOCUMENT,
      revision: 1,
      content_format: 'html',
      fileType: null,
      capabilities: { canEdit: false, canShare: false, canDelete: false },
      createdByName: 'Anna',
      sourceSessionId: null,
    },
  })},
}`;

const SETTINGS = `{
  get_app_version: '0.2.14',
  list_connectors: [{ id: 'vireon', display_name: 'Vireon', kind: 'desktop', description: '', enabled: true, configured: true, has_read_credential: true }],
  vireon_sidecar_status: { state: 'up', tools: 0 },
  list_vireon_tools: [],
  vireon_probe_active: { ok: true, connection_id: 'c-1', kundennummer: '40123' },
  list_local_action_recipes: [],
  vireon_list_connections: ${JSON.stringify([
    {
      id: 'c-1',
      name: stored('connection'),
      host: 'praxis.local',
      port: 5432,
      database: 'vireon',
      username: 'corvella',
      ssl_mode: 'require',
      kundennummer: '40123',
      last_used_at: null,
      from_settings: false,
      password_missing: false,
    },
  ])},
  vireon_active_connection: { connection_id: 'c-1', host: 'praxis.local', port: 5432, database: 'vireon', username: 'corvella', kundennummer: '40123' },
  dictation_status: { available: false },
}`;

async function openPage(view, address, answers) {
  const page = await browser.context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(e.message));
  await page.clock.install({ time: NOW });
  await page.addInitScript(() => {
    localStorage.setItem('corvella_locale', 'en');
    for (const key of ['corvella.sidebarFocus', 'corvella.sidebarListOverride', 'corvella.knowledge.view']) localStorage.removeItem(key);
  });
  await page.addInitScript(bridgeStandIn);
  await page.addInitScript(`window.__bridgeAnswers = ${answers};`);
  await page.goto(`${server.origin}/browser-tests/views.html?view=${view}${address}`);
  return { page, problems };
}

// eslint-disable-next-line no-control-regex -- control characters are what the test looks for
const HIDDEN = /[\u0000-\u001f\u007f-\u009f\u200b-\u200f\u202a-\u202e\u2060\u2066-\u2069\ufeff]/u;

// Where each name is read: the page, what to do there first, and for each name the element it stands in.
const PLACES = [
  {
    place: 'the sidebar feed',
    view: 'main',
    address: '#/',
    shot: 'names-sidebar.png',
    names: [
      ['chat', `[data-knowledge-lanes] [data-feed-item="chat:${CHAT}"]`],
      ['note', `[data-knowledge-lanes] [data-feed-item="note:${NOTE}"]`],
      ['document', `[data-knowledge-lanes] [data-feed-item="document:${DOC}"]`],
    ],
  },
  {
    place: 'the hub',
    view: 'main',
    address: '#/knowledge',
    shot: 'names-hub.png',
    names: [
      ['chat', `[data-hub-list] [data-hub-item="chat:${CHAT}"]`],
      ['note', `[data-hub-list] [data-hub-item="note:${NOTE}"]`],
      ['document', `[data-hub-list] [data-hub-item="document:${DOC}"]`],
    ],
  },
  {
    place: 'the document page',
    view: 'main',
    address: `#/documents/${DOC}`,
    shot: 'names-document.png',
    names: [['document', '[data-document-read] h1']],
  },
  {
    place: 'the organisation switcher',
    view: 'main',
    address: '#/',
    shot: 'names-switcher.png',
    before: async (page) => {
      await page.click('[data-org-switcher]', { timeout: 60_000 });
    },
    names: [
      ['organization', '[data-active-org]'],
      ['organization', '[role="menu"] [role="menuitemradio"]'],
    ],
  },
  {
    place: 'the organisations page and its members',
    view: 'main',
    address: '#/organizations',
    shot: 'names-members.png',
    before: async (page) => {
      await page.click('[data-org-card="o1"] [data-action="open"]');
    },
    names: [
      ['organization', '[data-org-detail="o1"] [data-org-name]'],
      ['member', '[data-org-detail="o1"] [data-member="u1"]'],
    ],
  },
  {
    place: "settings' connection list",
    view: 'settings',
    address: '',
    shot: 'names-settings.png',
    before: async (page) => {
      await page.click('[data-connector="vireon"]');
    },
    names: [['connection', '[data-practice-connections="list"] [data-connection="c-1"] [data-open-connection]']],
  },
];

describe('names with bidi controls and invisible characters', () => {
  for (const { place, view, address, shot, before: act, names } of PLACES) {
    test(`read cleaned in ${place}`, async () => {
      const { page, problems } = await openPage(view, address, view === 'main' ? MAIN : SETTINGS);
      if (act) await act(page);
      for (const [kind, selector] of names) {
        const element = page.locator(selector).first();
        await element.waitFor();
        const text = await element.textContent();
        assert.ok(text.includes(shown(kind)), `${place}: ${kind} reads ${JSON.stringify(text)}, not ${JSON.stringify(shown(kind))}`);
        assert.ok(!HIDDEN.test(text), `${place}: ${kind} shows a hidden character: ${JSON.stringify(text)}`);
      }
      await screenshot(page, shot);
      assert.deepEqual(problems, []);
      await page.close();
    });
  }
});
