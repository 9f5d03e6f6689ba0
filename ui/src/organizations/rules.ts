// The organisations page's pure rules: who may do what to whom, the slug a name gives, the e-mail
// check of an invitation, a member's avatar, and how a failure is read.
import { errorText, readErrorBody, shownName } from '../core';

export type Role = 'owner' | 'admin' | 'member';

// The roles a person can give; the owner role changes hands only by a transfer, never from this page.
export const GIVABLE_ROLES: readonly Role[] = ['admin', 'member'];

// An unknown role counts as the least one.
export function roleOf(value: unknown): Role {
  return value === 'owner' || value === 'admin' ? value : 'member';
}

const manages = (role: Role) => role === 'owner' || role === 'admin';

export function canChangeRole(myRole: Role, member: { role: Role; isSelf: boolean }): boolean {
  return !member.isSelf && manages(myRole) && member.role !== 'owner';
}

// Owners neither leave nor are removed: an organisation never loses its owner this way.
export function canRemove(myRole: Role, member: { role: Role; isSelf: boolean }): boolean {
  if (member.role === 'owner') return false;
  return member.isSelf || manages(myRole);
}

export const canManageOrganization = (myRole: Role) => myRole === 'owner';

export const NAME_MIN = 2;
export const NAME_MAX = 100;
export const SLUG_MAX = 50;

// Lower case, every run of anything but a-z and 0-9 one "-", no "-" at either end.
export function slugFromName(name: string): string {
  return name
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-+|-+$/g, '')
    .slice(0, SLUG_MAX);
}

// The text key of what is wrong with an organisation name, null when it is fine.
export function nameProblem(name: string): 'organizations.orgNameRequired' | 'organizations.orgNameTooShort' | null {
  const trimmed = name.trim();
  if (trimmed === '') return 'organizations.orgNameRequired';
  return trimmed.length < NAME_MIN ? 'organizations.orgNameTooShort' : null;
}

export const normaliseEmail = (email: string) => email.trim().toLowerCase();

const EMAIL = /^[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}$/;

// Checks an address already normalised.
export function isValidEmail(email: string): boolean {
  if (email.length < 3 || email.length > 254 || !EMAIL.test(email)) return false;
  const local = email.slice(0, email.lastIndexOf('@'));
  return !local.startsWith('.') && !local.endsWith('.') && !local.includes('..');
}

export function initials(text: string | null | undefined): string {
  const value = (text ?? '').trim();
  if (value === '') return '?';
  if (value.includes('@')) return value.slice(0, value.indexOf('@')).slice(0, 2).toUpperCase() || '?';
  const words = value.split(/\s+/);
  const first = words[0].charAt(0);
  return (words.length === 1 ? first : first + words[words.length - 1].charAt(0)).toUpperCase();
}

export const AVATAR_COLOURS: readonly string[] = ['#dc2626', '#b91c1c', '#f59e0b', '#d97706', '#16a34a', '#15803d', '#57534e', '#44403c'];

// The same e-mail always gets the same colour. The shift works on h's 32-bit form while h itself
// keeps growing untruncated, so the index is that of the pages this hash was first used on.
export function avatarColourIndex(email: string): number {
  let h = 0;
  for (let i = 0; i < email.length; i++) h = email.charCodeAt(i) + ((h << 5) - h);
  return Math.abs(h) % AVATAR_COLOURS.length;
}

export const avatarColour = (email: string) => AVATAR_COLOURS[avatarColourIndex(email)];

// WCAG's relative luminance of a "#rrggbb" colour, and the contrast of two of them (1 to 21).
function luminance(hex: string): number {
  const channel = (i: number) => {
    const c = parseInt(hex.slice(1 + 2 * i, 3 + 2 * i), 16) / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * channel(0) + 0.7152 * channel(1) + 0.0722 * channel(2);
}

export function contrast(a: string, b: string): number {
  const [light, dark] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (light + 0.05) / (dark + 0.05);
}

// The initials' colour on an avatar: white, or dark where white would be hard to read on the
// palette's light colours (amber, orange, green).
export const AVATAR_DARK_TEXT = '#1c1917';
export function avatarTextColour(background: string): string {
  return contrast('#ffffff', background) >= contrast(AVATAR_DARK_TEXT, background) ? '#ffffff' : AVATAR_DARK_TEXT;
}

// The person's name as a member row shows it: the full name, else the e-mail's part before "@"; as
// names are shown (core's shownName).
export function memberName(member: { full_name?: string | null; email: string }): string {
  const full = shownName(member.full_name ?? '').trim();
  if (full) return full;
  const email = shownName(member.email);
  const at = email.indexOf('@');
  return at < 0 ? email : email.slice(0, at);
}

// What a failure says to the person: the error body's message, an error's message, or a plain text.
export function failureMessage(reason: unknown): string {
  const body = readErrorBody(reason);
  if (body) return body.message;
  if (reason === null || reason === undefined) return '';
  return errorText(reason);
}

export const KNOWN_CODES = ['ORGANIZATION_HAS_CHATS', 'ORGANIZATION_DELETE_REFUSED', 'MEMBER_REMOVAL_REFUSED', 'MEMBER_ROLE_REFUSED'] as const;
export type FailureKind = (typeof KNOWN_CODES)[number] | 'NETWORK_ERROR' | 'UNKNOWN_ERROR';

const NETWORK_WORDS = ['Failed to fetch', 'Network request failed', 'NetworkError', 'net::ERR_', 'fetch failed', 'ECONNREFUSED', 'ETIMEDOUT'];

// The kind of a failure: a code the page knows, as the body's code or (the native side sends refusals
// as validation errors) named in the message; a network failure by its code before its words.
export function failureKind(reason: unknown): FailureKind {
  const code = readErrorBody(reason)?.code ?? (typeof reason === 'object' && reason !== null ? (reason as { code?: unknown }).code : undefined);
  const message = failureMessage(reason);
  for (const known of KNOWN_CODES) if (code === known) return known;
  for (const known of KNOWN_CODES) if (message.includes(known)) return known;
  if (code === 'NETWORK_ERROR') return 'NETWORK_ERROR';
  return NETWORK_WORDS.some((w) => message.includes(w)) ? 'NETWORK_ERROR' : 'UNKNOWN_ERROR';
}

export interface InviteFailure {
  code: string | null;
  message: string;
  details: unknown;
}

function fromObject(value: unknown): InviteFailure | null {
  if (typeof value !== 'object' || value === null) return null;
  const { code, message, details } = value as Record<string, unknown>;
  if (typeof code !== 'string') return null;
  return { code, message: typeof message === 'string' ? message : '', details: details ?? null };
}

function fromJsonText(text: string): InviteFailure | null {
  try {
    return fromObject(JSON.parse(text));
  } catch {
    return null;
  }
}

// The web platform's own body: the whole text, or the native side's message that carries it after
// its request words ("Failed to create invite: 404 Not Found - {...}").
function fromMessage(message: string): InviteFailure | null {
  const whole = fromJsonText(message);
  if (whole) return whole;
  const at = message.indexOf('{');
  return at > 0 ? fromJsonText(message.slice(at)) : null;
}

// An invitation failure as {code, message, details}, the innermost body with a code winning.
export function readInviteFailure(reason: unknown): InviteFailure {
  if (typeof reason === 'string') {
    const outer = fromJsonText(reason);
    if (!outer) return fromMessage(reason) ?? { code: null, message: reason, details: null };
    return fromMessage(outer.message) ?? outer;
  }
  if (reason instanceof Error) return fromMessage(reason.message) ?? { code: null, message: reason.message, details: null };
  const object = fromObject(reason);
  if (object) return object;
  return { code: null, message: reason === null || reason === undefined ? '' : String(reason), details: null };
}

// A create refused because the slug is taken; the backend says so only in words.
export function isSlugTaken(reason: unknown): boolean {
  const message = failureMessage(reason).toLowerCase();
  return message.includes('slug') && message.includes('exist');
}
