// The saved practice connections as the editor lists them, their labels, and the test plan of the
// connection page's form.
import { EMPTY_CONNECTION, sslChoiceOf, type ConnectionValues } from '../../connections';
import { shownName, type SavedConnection } from '../../core';

export interface Baseline {
  id: string;
  host: string;
  port: number;
  database: string;
  username: string;
}

export const NAME_MAX = 40;

// The labels as names are shown (core's shownName).
export function connectionLabel(c: SavedConnection): string {
  return shownName(c.name ?? '').trim() || shortLabel(c);
}

export function shortLabel(c: SavedConnection): string {
  return shownName(c.kundennummer ?? '') || shownName(`${c.host}:${c.port}`);
}

export function baselineOf(c: SavedConnection): Baseline {
  return { id: c.id, host: c.host, port: c.port, database: c.database, username: c.username };
}

// A saved connection opened on its page: its address and user, no password, and the encryption it was
// tested with.
export function formOf(c: SavedConnection | null): ConnectionValues {
  if (!c) return { ...EMPTY_CONNECTION };
  return { host: c.host, port: c.port, database: c.database, username: c.username, password: '', sslMode: sslChoiceOf(c.ssl_mode) };
}

export type TestPlan = { kind: 'incomplete' } | { kind: 'typed' } | { kind: 'saved'; id: string } | { kind: 'needs_password' };

export function testPlan(v: ConnectionValues, baseline: Baseline | null): TestPlan {
  const host = v.host.trim();
  const database = v.database.trim();
  const username = v.username.trim();
  // No test while the port field is empty or holds no port.
  if (!host || !database || !username || v.port === null || v.port === 0) return { kind: 'incomplete' };
  if (v.password !== '') return { kind: 'typed' };
  if (baseline && host === baseline.host.trim() && database === baseline.database.trim() && username === baseline.username.trim() && v.port === baseline.port)
    return { kind: 'saved', id: baseline.id };
  return { kind: 'needs_password' };
}

// What makes two tests the same: the plan and every input, the typed password included (a new
// password is a new test). The key stays in the page's memory and is never logged.
export function testKey(plan: TestPlan, v: ConnectionValues): string {
  return JSON.stringify([plan.kind, plan.kind === 'saved' ? plan.id : null, v.host, v.port, v.database, v.username, v.password, v.sslMode]);
}

// The last-used date in the interface language's conventions.
export function formatLastUsed(iso: string, locale: string): string {
  const date = new Date(iso);
  if (Number.isNaN(date.getTime())) return iso;
  return new Intl.DateTimeFormat(locale === 'de' ? 'de-CH' : 'en-GB', { dateStyle: 'medium', timeStyle: 'short' }).format(date);
}
