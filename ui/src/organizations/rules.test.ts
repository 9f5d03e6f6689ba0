import { describe, expect, it } from 'vitest';
import {
  AVATAR_COLOURS,
  avatarColour,
  avatarColourIndex,
  avatarTextColour,
  contrast,
  canChangeRole,
  canManageOrganization,
  canRemove,
  failureKind,
  initials,
  isSlugTaken,
  isValidEmail,
  memberName,
  nameProblem,
  normaliseEmail,
  readInviteFailure,
  slugFromName,
  type Role,
} from './rules';

const body = (code: string, message: string) => JSON.stringify({ code, message, details: null });

describe('rights by role', () => {
  // The person's role against the member's role, or the person's own row: change role / remove.
  const table: [Role, Role | 'self', boolean, boolean][] = [
    ['owner', 'owner', false, false],
    ['owner', 'admin', true, true],
    ['owner', 'member', true, true],
    ['owner', 'self', false, false],
    ['admin', 'owner', false, false],
    ['admin', 'admin', true, true],
    ['admin', 'member', true, true],
    ['admin', 'self', false, true],
    ['member', 'owner', false, false],
    ['member', 'admin', false, false],
    ['member', 'member', false, false],
    ['member', 'self', false, true],
  ];
  it.each(table)('%s against %s: change role %s, remove %s', (me, other, change, remove) => {
    const member = other === 'self' ? { role: me, isSelf: true } : { role: other, isSelf: false };
    expect(canChangeRole(me, member)).toBe(change);
    expect(canRemove(me, member)).toBe(remove);
  });

  it.each([
    ['owner', true],
    ['admin', false],
    ['member', false],
  ] as const)('%s renames and deletes: %s', (role, allowed) => expect(canManageOrganization(role)).toBe(allowed));
});

describe('organisation names and slugs', () => {
  it.each([
    ['Praxis Nord', 'praxis-nord'],
    ['Zahnärzte & Partner', 'zahn-rzte-partner'],
    ['  --Dr. Müller & Söhne--  ', 'dr-m-ller-s-hne'],
    ['Praxis 24/7', 'praxis-24-7'],
    ['ÄÖÜ', ''],
    ['x'.repeat(60), 'x'.repeat(50)],
  ])('%j gives the slug %j', (name, slug) => expect(slugFromName(name)).toBe(slug));

  it.each([
    ['', 'organizations.orgNameRequired'],
    ['   ', 'organizations.orgNameRequired'],
    [' A ', 'organizations.orgNameTooShort'],
    ['AB', null],
  ])('the name %j: %s', (name, problem) => expect(nameProblem(name)).toBe(problem));
});

describe('invitation e-mail', () => {
  const at = (local: number) => `${'a'.repeat(local)}@example.de`;
  it.each([
    ['  Anna.Berg@Praxis.DE  ', 'anna.berg@praxis.de', true],
    ['a..b@x.de', 'a..b@x.de', false],
    ['.a@x.de', '.a@x.de', false],
    ['a.@x.de', 'a.@x.de', false],
    ['a@x.d', 'a@x.d', false],
    ['a b@x.de', 'a b@x.de', false],
    ['a+tag_1%@sub-x.example.de', 'a+tag_1%@sub-x.example.de', true],
    [at(243), at(243), true], // 254 characters
    [at(244), at(244), false], // 255 characters
  ])('%j is sent as %j: valid %s', (typed, sent, valid) => {
    const email = normaliseEmail(typed);
    expect(email).toBe(sent);
    expect(isValidEmail(email)).toBe(valid);
  });

  it('counts 254 and 255 characters as the table says', () => {
    expect(at(243)).toHaveLength(254);
    expect(at(244)).toHaveLength(255);
  });
});

describe('member avatars', () => {
  it.each([
    ['anna.berg@praxis.de', 'AN'],
    ['a@x.de', 'A'],
    ['Berta', 'B'],
    ['anna maria berg', 'AB'],
    ['  Dr.  Jonas   Weber ', 'DW'],
    ['', '?'],
    [null, '?'],
  ])('%j has the initials %j', (text, expected) => expect(initials(text)).toBe(expected));

  // Worked out from the rule: h := c + ((h as int32) << 5) - h, index |h| mod 8.
  it.each([
    ['', 0],
    ['a', 1],
    ['anna@x.de', 7],
    ['bernd@praxis.de', 1],
    ['dora@example.org', 6],
    // A hash cut to 32 bits after every step would give 5 here.
    ['carla.schmidt@praxis-sued.de', 3],
  ])('%j gets colour %i', (email, index) => {
    expect(avatarColourIndex(email)).toBe(index);
    expect(avatarColour(email)).toMatch(/^#[0-9a-f]{6}$/);
  });

  it.each(AVATAR_COLOURS)('initials on %s are readable (contrast at least 4.5:1)', (colour) => {
    expect(contrast(avatarTextColour(colour), colour)).toBeGreaterThanOrEqual(4.5);
  });

  it('measures contrast as WCAG does', () => {
    expect(contrast('#ffffff', '#000000')).toBeCloseTo(21, 5);
    expect(contrast('#ffffff', '#f59e0b')).toBeCloseTo(2.15, 2);
  });

  it.each([
    [{ full_name: ' Anna Berg ', email: 'a@x.de' }, 'Anna Berg'],
    [{ full_name: null, email: 'bernd@x.de' }, 'bernd'],
    [{ full_name: '  ', email: 'carla@x.de' }, 'carla'],
  ])('%j is shown as %j', (member, name) => expect(memberName(member)).toBe(name));
});

describe('reading failures', () => {
  it.each([
    [body('VALIDATION_ERROR', 'Validation error: ORGANIZATION_HAS_CHATS'), 'ORGANIZATION_HAS_CHATS'],
    [body('ORGANIZATION_DELETE_REFUSED', 'no'), 'ORGANIZATION_DELETE_REFUSED'],
    [body('VALIDATION_ERROR', 'Validation error: MEMBER_REMOVAL_REFUSED'), 'MEMBER_REMOVAL_REFUSED'],
    [body('VALIDATION_ERROR', 'Validation error: MEMBER_ROLE_REFUSED'), 'MEMBER_ROLE_REFUSED'],
    [body('NETWORK_ERROR', 'Network error: connection reset'), 'NETWORK_ERROR'],
    // The code decides before the words: a refusal whose text happens to hold "fetch failed".
    [body('SUPABASE_ERROR', 'Supabase error: fetch failed'), 'NETWORK_ERROR'],
    [body('SUPABASE_ERROR', 'Supabase error: Delete failed'), 'UNKNOWN_ERROR'],
    [new Error('TypeError: Failed to fetch'), 'NETWORK_ERROR'],
    ['connect ECONNREFUSED 127.0.0.1:443', 'NETWORK_ERROR'],
    [{ code: 'MEMBER_REMOVAL_REFUSED' }, 'MEMBER_REMOVAL_REFUSED'],
    ['Command delete_organization not found', 'UNKNOWN_ERROR'],
  ])('%j is %s', (reason, kind) => expect(failureKind(reason)).toBe(kind));

  const platform = JSON.stringify({ code: 'ALREADY_MEMBER', message: 'already in', details: { email: 'a@x.de' } });
  it.each([
    [platform, 'ALREADY_MEMBER'],
    [body('NETWORK_ERROR', `Failed to create invite: 409 Conflict - ${platform}`), 'ALREADY_MEMBER'],
    [new Error(JSON.stringify({ code: 'USER_NOT_FOUND', message: 'nobody' })), 'USER_NOT_FOUND'],
    [{ code: 'USER_NOT_FOUND', message: 'nobody' }, 'USER_NOT_FOUND'],
    [body('NETWORK_ERROR', 'Failed to create invite: 500 Internal Server Error - oops'), 'NETWORK_ERROR'],
    ['plain refusal', null],
  ])('the invitation failure %j has the code %s', (reason, code) => expect(readInviteFailure(reason).code).toBe(code));

  it('keeps the innermost message and details', () => {
    const read = readInviteFailure(body('NETWORK_ERROR', `Failed to create invite: 409 Conflict - ${platform}`));
    expect(read).toEqual({ code: 'ALREADY_MEMBER', message: 'already in', details: { email: 'a@x.de' } });
  });

  it.each([
    [body('SUPABASE_ERROR', 'duplicate key: Slug already EXISTS'), true],
    [body('SUPABASE_ERROR', 'name exists'), false],
    [new Error('slug is invalid'), false],
  ])('%j names a taken slug: %s', (reason, taken) => expect(isSlugTaken(reason)).toBe(taken));
});
