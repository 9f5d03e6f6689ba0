// Freshness of a signed file address. The storage signs each address with a short-lived token in its
// `token` query parameter; the viewer renews the address before the token runs out so a page left
// open keeps working.

// How long before the token's expiry an address counts as stale, and how often it is looked at again.
export const REFRESH_MARGIN_MS = 5 * 60 * 1000;
export const FRESHNESS_CHECK_MS = 4 * 60 * 1000;

export type Freshness = 'refresh' | 'keep';

function decodeSegment(segment: string): unknown {
  const base64 = segment.replace(/-/g, '+').replace(/_/g, '/');
  const padded = base64 + '='.repeat((4 - (base64.length % 4)) % 4);
  return JSON.parse(atob(padded));
}

// The token's expiry in milliseconds, or null when the token is not a readable JSON Web Token.
export function tokenExpiry(token: string): number | null {
  const parts = token.split('.');
  if (parts.length !== 3) return null;
  try {
    const claims = decodeSegment(parts[1]);
    const exp = (claims as { exp?: unknown } | null)?.exp;
    return typeof exp === 'number' && Number.isFinite(exp) ? exp * 1000 : null;
  } catch {
    return null;
  }
}

// When the address is looked at: before the viewer first shows it, or at one of the later checks.
export type CheckMoment = 'display' | 'periodic';

// Whether `address` must be renewed. Before the first display, an address that is no http(s) address
// or carries no token is not a signed one yet, so it is renewed; at the later checks such an address
// (which the renewal itself gave) is left alone, or it would be renewed every few minutes for nothing.
// An unreadable token is always left alone: renewing would not make it any more readable.
export function addressFreshness(address: string, nowMs: number, moment: CheckMoment = 'display'): Freshness {
  const unsigned: Freshness = moment === 'display' ? 'refresh' : 'keep';
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    return unsigned;
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') return unsigned;
  const token = url.searchParams.get('token');
  if (!token) return unsigned;
  const expiry = tokenExpiry(token);
  if (expiry === null) return 'keep';
  return expiry - nowMs <= REFRESH_MARGIN_MS ? 'refresh' : 'keep';
}

// The address out of `refresh_signed_url`'s answer {url}.
export function refreshedAddress(answer: unknown): string {
  const url = (answer as { url?: unknown } | null)?.url;
  if (typeof url !== 'string' || url === '') throw new Error('refresh_signed_url answered no address');
  return url;
}
