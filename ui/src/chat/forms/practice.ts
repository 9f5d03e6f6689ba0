// The practice an import writes to: the saved practice-database connections as the native side lists
// them, the outcome of a probe as the target dialog keeps it, who answered it, and what to save when
// the person takes it as the target. Pure functions, so the rules are tested without a page.
import { connectionErrorText, knownErrorCode } from '../../connections';
import type { SslChoice } from '../../connections';
import type { SavedConnection } from '../../core';

// What the native probe commands answer.
export interface ProbeAnswer {
  ok?: boolean;
  error_code?: string | null;
  connection_id?: string | null;
  kundennummer?: string | null;
}

export type ProbeResult = { ok: true; connectionId: string; kundennummer: string } | { ok: false; code: string; message: string };

export function failedProbe(code: string | null | undefined): ProbeResult {
  const known = knownErrorCode(code);
  return { ok: false, code: known, message: connectionErrorText(known) };
}

// A probe succeeded only when it names both the connection to activate and the practice that answered.
export function probeResultOf(answer: ProbeAnswer | null | undefined): ProbeResult {
  if (answer?.ok === true && answer.connection_id && answer.kundennummer)
    return { ok: true, connectionId: answer.connection_id, kundennummer: answer.kundennummer };
  return failedProbe(answer?.error_code);
}

// The fields of a new connection as the dialog starts them.
export interface NewConnectionValues {
  host: string;
  port: number | null; // as the shared connection fields hold it
  database: string;
  username: string;
  password: string;
  sslMode: SslChoice;
}

export const NEW_CONNECTION: NewConnectionValues = {
  host: '',
  port: 5432,
  database: '',
  username: '',
  password: '',
  sslMode: 'prefer',
};

export type Choice = { kind: 'saved'; id: string } | { kind: 'new' };

// The first saved connection that can be used without typing a password; else a new one.
export function initialChoice(saved: readonly SavedConnection[]): Choice {
  const usable = saved.find((s) => !s.password_missing);
  return usable ? { kind: 'saved', id: usable.id } : { kind: 'new' };
}

// A test result belongs to the input it was made for. The password itself is never part of the key:
// a counter raised by each change of the password field stands for it.
export function probeKey(choice: Choice, values: NewConnectionValues, passwordEdits: number): string {
  if (choice.kind === 'saved') return `saved:${choice.id}`;
  return JSON.stringify(['new', values.host, values.port, values.database, values.username, values.sslMode, passwordEdits]);
}

export type Identity =
  | { kind: 'known_elsewhere'; entry: SavedConnection }
  | { kind: 'identified' }
  | { kind: 'match' }
  | { kind: 'mismatch'; saved: string; answered: string; other: SavedConnection | null };

// Which practice answered, against the chosen saved connection (none for a new one) and the others.
export function identityOf(chosen: SavedConnection | null, answered: string, saved: readonly SavedConnection[]): Identity {
  if (!chosen) {
    const entry = saved.find((s) => s.kundennummer === answered);
    return entry ? { kind: 'known_elsewhere', entry } : { kind: 'identified' };
  }
  if (chosen.kundennummer === null || chosen.kundennummer === undefined) return { kind: 'identified' };
  if (chosen.kundennummer === answered) return { kind: 'match' };
  const other = saved.find((s) => s.id !== chosen.id && s.kundennummer === answered) ?? null;
  return { kind: 'mismatch', saved: chosen.kundennummer, answered, other };
}

export type SaveDecision = 'dont' | 'new' | { update: string };

export interface IdentityChoices {
  // The check box of a mismatch: save what answered as a new practice.
  saveAsNew: boolean;
  // The choice for a practice saved elsewhere: change that entry's address, or connect only.
  knownElsewhere: 'update' | 'dont' | null;
}

export const NO_CHOICES: IdentityChoices = { saveAsNew: false, knownElsewhere: null };

// What to save with the activation; null while the person still has to decide (nothing happens then).
export function saveDecisionOf(identity: Identity, chosen: SavedConnection | null, choices: IdentityChoices): SaveDecision | null {
  switch (identity.kind) {
    case 'match':
      return 'dont';
    case 'identified':
      return chosen && !chosen.from_settings ? 'dont' : 'new';
    case 'mismatch':
      return choices.saveAsNew ? 'new' : null;
    case 'known_elsewhere':
      if (choices.knownElsewhere === 'update') return { update: identity.entry.id };
      return choices.knownElsewhere === 'dont' ? 'dont' : null;
  }
}

// The colour of the identity section: red for a different practice, amber for one saved elsewhere.
export function identityTone(identity: Identity): 'red' | 'amber' | 'green' {
  if (identity.kind === 'mismatch') return 'red';
  return identity.kind === 'known_elsewhere' ? 'amber' : 'green';
}

// The name a saved practice is listed under: its saved name when it has one, with host and database,
// so that two practices never look alike.
export function practiceTitle(c: Pick<SavedConnection, 'name' | 'host' | 'database'>): string {
  const place = `${c.host} · ${c.database}`;
  const name = c.name?.trim() ?? '';
  return name === '' ? place : `${name} (${place})`;
}

// The address line of a saved connection: host and port, database, user name.
export function connectionLine(c: Pick<SavedConnection, 'host' | 'port' | 'database' | 'username'>): string {
  return [`${c.host}:${c.port}`, c.database, c.username].join(' · ');
}
