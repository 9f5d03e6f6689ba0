// The organisations page of the main window in chromium with a scripted bridge: the cards and the
// default star, an organisation's members with refused changes, leaving, deleting, inviting, and the
// pending invitations with the sidebar switcher's dot.

import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { describe, test } from 'node:test';
import { SIGNED_IN_ANSWERS, bridgeStandIn, sharedSuite, watchPage } from './harness.mjs';

const suite = sharedSuite();

const ORGS = [
  { id: 'o1', name: 'Praxis Nord', slug: 'praxis-nord', is_personal: true, role: 'owner', member_count: 4, created_at: '2025-01-02T08:00:00Z' },
  { id: 'o2', name: 'Praxis Süd', slug: 'praxis-sued', is_personal: false, role: 'member', member_count: 1, created_at: '2025-02-02T08:00:00Z' },
  { id: 'o3', name: 'Praxis Süd', slug: 'praxis-sued-2', is_personal: false, role: 'admin', member_count: 3, created_at: '2025-03-02T08:00:00Z' },
];
const DETAILS = Object.fromEntries(
  ORGS.map((o) => [o.id, { id: o.id, name: o.name, slug: o.slug, is_personal: o.is_personal, created_at: o.created_at, updated_at: o.created_at }]),
);
const MEMBERS = [
  { user_id: 'u1', email: 'anna@example.test', full_name: 'Anna Berg', role: 'admin', joined_at: '2025-01-02T08:00:00Z' },
  { user_id: 'u4', email: 'dora@example.test', full_name: 'Dora Kern', role: 'owner', joined_at: '2025-01-02T08:00:00Z' },
  { user_id: 'u2', email: 'bernd@example.test', full_name: null, role: 'member', joined_at: '2025-01-03T08:00:00Z' },
  { user_id: 'u3', email: 'carla@example.test', full_name: 'Carla Maria Schmidt', role: 'admin', joined_at: '2025-01-04T08:00:00Z' },
];
const INVITES = [
  {
    id: 'i1',
    organization_id: 'o7',
    organization_name: 'Zahnärzte am Markt',
    role: 'member',
    invited_by_email: 'eva@example.test',
    invited_by_name: 'Eva Roth',
    expires_at: '2026-12-31T00:00:00Z',
    token: 'tok-1',
  },
  {
    id: 'i2',
    organization_id: 'o8',
    organization_name: 'MVZ Hafen',
    role: 'admin',
    invited_by_email: 'finn@example.test',
    invited_by_name: null,
    expires_at: '2026-12-31T00:00:00Z',
    token: 'tok-2',
  },
];
const refusal = (code, message) => JSON.stringify({ code, message, details: null });

const ANSWERS = {
  ...SIGNED_IN_ANSWERS,
  list_user_organizations: ORGS,
  get_current_user_id: 'u1',
  get_default_organization_id: 'o1',
  get_pending_organization_invites: [],
  list_organization_members: MEMBERS,
};

// `scripted` is the source of an object whose functions answer commands in the page (a held answer
// that the test releases, an answer that depends on the arguments).
async function open({ answers = {}, scripted = '{}' } = {}) {
  const page = await suite.browser.context.newPage();
  const problems = await watchPage(page);
  await page.addInitScript(
    (a) => {
      window.__bridgeAnswers = a;
      localStorage.setItem('flag:KNOWLEDGE_HUB', 'false');
      localStorage.setItem('corvella_locale', 'en');
    },
    { ...ANSWERS, ...answers },
  );
  await page.addInitScript(`Object.assign(window.__bridgeAnswers, ${scripted}, {
    get_organization_details: ({ id }) => (${JSON.stringify(DETAILS)})[id],
  });`);
  await page.addInitScript(bridgeStandIn);
  await page.setViewportSize({ width: 1200, height: 800 });
  await page.goto(`${suite.server.origin}/index.html#/organizations`);
  await page.waitForSelector('[data-view="organizations"][data-org-view="list"] [data-org-card="o1"]');
  const calls = (name) => page.evaluate((n) => window.__bridgeCalls.filter((c) => c.name === n).map((c) => c.args), name);
  const pageErrors = () => problems.filter((p) => p.startsWith('error:'));
  return { page, calls, pageErrors };
}

async function keep(page, name) {
  const dir = process.env.CORVELLA_UI_ARTIFACTS;
  if (!dir) return;
  mkdirSync(dir, { recursive: true });
  await page.screenshot({ path: join(dir, `organizations-${name}.png`) });
}

const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

// axe-core's serious and critical findings on the page as it is now. The member avatars are left out:
// their eight colours are fixed with white initials (amber among them, below the contrast ratio), and
// they are decoration hidden from assistive technology beside the name and e-mail they repeat.
async function findings(page) {
  await page.evaluate(axeSource);
  return page.evaluate(async () => {
    const result = await window.axe.run({ exclude: [['[data-avatar]']] }, { resultTypes: ['violations'] });
    return result.violations
      .filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
  });
}

const pressed = (page, id) => page.getAttribute(`[data-star="${id}"]`, 'aria-pressed');
const toastWith = (page, text) => page.waitForSelector(`[data-sonner-toast]:has-text(${JSON.stringify(text)})`);

async function openOrganization(page, id) {
  await page.click(`[data-org-card="${id}"] [data-action="open"]`);
  await page.waitForSelector(`[data-org-view="detail"] [data-org-detail="${id}"] [data-member="u1"]`);
}

describe('organisations page', () => {
  test('the cards, and starring the second of two same-named organisations marks the second', async () => {
    const { page, calls, pageErrors } = await open({ answers: { set_default_organization: null } });
    const cards = await page.$$eval('[data-org-card]', (all) =>
      all.map((c) => [
        c.dataset.orgCard,
        c.querySelector('[data-role-badge]').textContent,
        c.querySelector('[data-member-count]').textContent,
        c.querySelector('[data-action="open"]').textContent,
      ]),
    );
    assert.deepEqual(cards, [
      ['o1', 'Owner', '4 members', 'Manage'],
      ['o2', 'Member', '1 member', 'View'],
      ['o3', 'Admin', '3 members', 'Manage'],
    ]);
    assert.equal(await pressed(page, 'o1'), 'true');
    assert.ok(await page.$eval('[data-star="o1"]', (b) => b.disabled));
    await keep(page, 'list');

    await page.click('[data-star="o3"]');
    await toastWith(page, 'Praxis Süd is now your default organization');
    assert.deepEqual(await calls('set_default_organization'), [{ id: 'o3' }]);
    assert.deepEqual([await pressed(page, 'o1'), await pressed(page, 'o2'), await pressed(page, 'o3')], ['false', 'false', 'true']);
    assert.deepEqual(pageErrors(), []);
    await page.close();
  });

  test('a refused role change shows at once, then reverts with its text', async () => {
    const { page, calls, pageErrors } = await open({
      scripted: `{ change_member_role: () => new Promise((_, reject) => { window.__refuseRole = () => reject(${JSON.stringify(
        refusal('VALIDATION_ERROR', 'Validation error: MEMBER_ROLE_REFUSED'),
      )}); }) }`,
    });
    await openOrganization(page, 'o3');
    assert.deepEqual(await calls('list_organization_members'), [{ id: 'o3' }]);
    assert.equal(await page.textContent('[data-my-role]'), 'Admin');
    // An admin changes neither an owner's role nor their own; both read as badges.
    assert.equal(await page.$('[data-member="u4"] [data-role-button]'), null);
    assert.equal(await page.$('[data-member="u1"] [data-role-button]'), null);
    assert.equal(await page.$('[data-member="u4"] [data-remove]'), null);
    assert.equal(await page.textContent('[data-member="u2"] [data-avatar]'), 'BE');
    assert.equal(await page.textContent('[data-member="u3"] [data-avatar]'), 'CS');
    await keep(page, 'detail');

    await page.click('[data-member="u2"] [data-role-button]');
    await page.click('[data-role-menu] [data-role-option="admin"]');
    await page.waitForSelector('[data-member="u2"] [data-role-button="admin"]');
    await page.waitForFunction(() => typeof window.__refuseRole === 'function');
    await page.evaluate(() => window.__refuseRole());
    await page.waitForSelector('[data-member="u2"] [data-role-button="member"]');
    assert.equal(await page.textContent('[data-member-error]'), 'This role cannot be changed.');
    await toastWith(page, 'This role cannot be changed.');
    assert.deepEqual(await calls('change_member_role'), [{ id: 'o3', userId: 'u2', input: { role: 'admin' } }]);
    assert.deepEqual(pageErrors(), []);
    await page.close();
  });

  test('leaving asks to confirm, removes oneself and returns to the list', async () => {
    const { page, calls, pageErrors } = await open({ answers: { remove_organization_member: null } });
    await openOrganization(page, 'o3');
    const readsBefore = (await calls('list_user_organizations')).length;
    assert.equal(await page.textContent('[data-remove="u1"]'), 'Leave');
    assert.equal(await page.textContent('[data-remove="u2"]'), 'Remove');
    await page.click('[data-remove="u1"]');
    assert.equal(await page.textContent('[data-remove="u1"]'), 'Confirm');
    assert.deepEqual(await calls('remove_organization_member'), []);
    await page.click('[data-remove="u1"]');
    await page.waitForSelector('[data-org-view="list"] [data-org-card="o1"]');
    assert.deepEqual(await calls('remove_organization_member'), [{ id: 'o3', userId: 'u1' }]);
    await page.waitForFunction((n) => window.__bridgeCalls.filter((c) => c.name === 'list_user_organizations').length > n, readsBefore);
    assert.deepEqual(pageErrors(), []);
    await page.close();
  });

  test('a delete refused for the chats it holds keeps the dialog open with its text', async () => {
    const { page, calls, pageErrors } = await open({
      scripted: `{ delete_organization: () => { throw ${JSON.stringify(refusal('VALIDATION_ERROR', 'Validation error: ORGANIZATION_HAS_CHATS'))}; } }`,
    });
    await openOrganization(page, 'o1');
    await page.click('[data-action="org-actions"]');
    await page.click('[data-org-actions] [data-action="delete"]');
    await page.waitForSelector('[data-dialog="delete-organization"]:has-text("Praxis Nord")');
    await page.click('[data-action="delete-confirm"]');
    await page.waitForSelector('[data-dialog="delete-organization"] [data-dialog-error]');
    const text = 'This organization still has chats. Delete them first.';
    assert.equal(await page.textContent('[data-dialog="delete-organization"] [data-dialog-error]'), text);
    await toastWith(page, text);
    assert.deepEqual(await calls('delete_organization'), [{ id: 'o1' }]);
    assert.ok(await page.$('[data-org-view="detail"] [data-dialog="delete-organization"]'));
    assert.ok(await page.$eval('[data-action="delete-confirm"]', (b) => !b.disabled));
    assert.deepEqual(pageErrors(), []);
    await page.close();
  });

  test('an invitation is sent trimmed and in lower case; a member already in is named from the platform body', async () => {
    const platform = JSON.stringify({ code: 'ALREADY_MEMBER', message: 'User is already a member', details: null });
    const { page, calls, pageErrors } = await open({
      scripted: `{ create_organization_invite: ({ input }) => {
        if (input.email === 'bernd@example.test') throw ${JSON.stringify(refusal('NETWORK_ERROR', `Failed to create invite: 409 Conflict - ${platform}`))};
        return { success: true };
      } }`,
    });
    await openOrganization(page, 'o1');
    await page.click('[data-action="invite"]');
    await page.waitForSelector('[data-dialog="invite-member"]');
    await page.fill('[data-dialog="invite-member"] [data-field="email"]', 'a..b@x.de');
    await page.click('[data-action="invite-submit"]');
    await page.waitForSelector('[data-dialog-error]:has-text("Please enter a valid email address")');
    assert.deepEqual(await calls('create_organization_invite'), []);

    await page.fill('[data-dialog="invite-member"] [data-field="email"]', '  Bernd@Example.TEST ');
    await page.click('[data-action="invite-submit"]');
    await page.waitForSelector('[data-dialog-error]:has-text("This person is already a member.")');
    await keep(page, 'invite-dialog');

    const reads = (await calls('list_organization_members')).length;
    await page.fill('[data-dialog="invite-member"] [data-field="email"]', ' Neu.Kollegin@Praxis.DE');
    await page.check('[data-role-choice="admin"]');
    await page.click('[data-action="invite-submit"]');
    await page.waitForSelector('[data-dialog="invite-member"]', { state: 'detached' });
    await toastWith(page, 'Invitation sent');
    assert.deepEqual(await calls('create_organization_invite'), [
      { id: 'o1', input: { email: 'bernd@example.test', role: 'member' } },
      { id: 'o1', input: { email: 'neu.kollegin@praxis.de', role: 'admin' } },
    ]);
    // The detail is read again.
    await page.waitForFunction((n) => window.__bridgeCalls.filter((c) => c.name === 'list_organization_members').length > n, reads);
    assert.deepEqual(pageErrors(), []);
    await page.close();
  });

  test('two invitations: accepting one holds both until it ends; a read from before it cannot bring it back', async () => {
    const { page, calls, pageErrors } = await open({
      answers: { get_pending_organization_invites: INVITES },
      scripted: `{
        accept_organization_invite: () => new Promise((resolve) => { window.__accepted = () => resolve({ success: true, organizationId: 'o7' }); }),
        get_pending_organization_invites: () =>
          window.__holdReads ? new Promise((resolve) => { window.__readDone = resolve; }) : ${JSON.stringify(INVITES)},
      }`,
    });
    await page.waitForSelector('[data-invite-card="i2"]');
    // The invitations come first, then the organisations.
    const order = await page.$$eval('[data-org-grid] > article', (all) => all.map((a) => a.dataset.inviteCard ?? a.dataset.orgCard));
    assert.deepEqual(order, ['i1', 'i2', 'o1', 'o2', 'o3']);
    assert.match(await page.textContent('[data-invite-card="i2"]'), /Invited by finn@example\.test/);
    const switcher = (count) => page.getByRole('button', { name: `Organization: Praxis Nord · Pending invitations (${count})`, exact: true });
    assert.equal(await switcher(2).count(), 1);
    assert.ok(await page.$('[data-org-switcher] .bg-red-600'), 'the switcher shows its dot');
    await keep(page, 'invitations');

    // The window's focus starts a read whose answer is held until after the accept.
    await page.evaluate(() => {
      window.__holdReads = true;
      window.dispatchEvent(new Event('focus'));
    });
    await page.waitForFunction(() => typeof window.__readDone === 'function');
    await page.evaluate(() => (window.__holdReads = false));

    await page.click('[data-invite-accept="i1"]');
    await page.waitForFunction(() => typeof window.__accepted === 'function');
    const disabled = await page.$$eval('[data-invite-accept], [data-invite-decline]', (all) => all.map((b) => b.disabled));
    assert.deepEqual(disabled, [true, true, true, true]);
    await page.evaluate(() => window.__accepted());
    await page.waitForSelector('[data-invite-card="i1"]', { state: 'detached' });
    await toastWith(page, 'You joined Zahnärzte am Markt');
    assert.ok(await page.$eval('[data-invite-decline="i2"]', (b) => !b.disabled));
    assert.deepEqual(await calls('accept_organization_invite'), [{ input: { token: 'tok-1' } }]);
    assert.equal(await switcher(1).count(), 1);

    // The held answer still lists the accepted invitation and one more: it is dropped.
    await page.evaluate((stale) => window.__readDone(stale), [...INVITES, { ...INVITES[1], id: 'i3', organization_name: 'Alt' }]);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    assert.deepEqual(await page.$$eval('[data-invite-card]', (all) => all.map((a) => a.dataset.inviteCard)), ['i2']);
    assert.deepEqual(pageErrors(), []);
    await page.close();
  });

  test('axe-core finds nothing serious on the list with invitations, the detail and the invitation dialog', async () => {
    const { page, pageErrors } = await open({ answers: { get_pending_organization_invites: INVITES } });
    await page.waitForSelector('[data-invite-card="i1"]');
    assert.deepEqual(await findings(page), []);
    await openOrganization(page, 'o1');
    assert.deepEqual(await findings(page), []);
    await page.click('[data-action="invite"]');
    await page.waitForSelector('[data-dialog="invite-member"]');
    assert.deepEqual(await findings(page), []);
    assert.deepEqual(pageErrors(), []);
    await page.close();
  });
});
