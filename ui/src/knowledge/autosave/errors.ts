// The failures of an autosave transport, what each does to the engine, and how the notes and the
// documents commands' error bodies map onto them.
import { readErrorBody } from '../../core';

export type AutosaveKind = 'network' | 'server' | 'conflict' | 'not_found' | 'unauthorized' | 'too_large' | 'refused';

export class AutosaveError extends Error {
  readonly kind: AutosaveKind;

  constructor(kind: AutosaveKind, message?: string) {
    super(message ?? `autosave failed: ${kind}`);
    this.name = 'AutosaveError';
    this.kind = kind;
  }
}

// What the notes transport throws.
export class NoteSaveError extends AutosaveError {
  constructor(kind: AutosaveKind, message?: string) {
    super(kind, message);
    this.name = 'NoteSaveError';
  }
}

// Lost connections and server trouble are retried a few times without telling the person.
export function isRetried(kind: AutosaveKind): boolean {
  return kind === 'network' || kind === 'server';
}

// Somebody else changed the item, or it is gone: nothing more is sent until the person decides.
export function stopsEngine(kind: AutosaveKind | null): boolean {
  return kind === 'conflict' || kind === 'not_found';
}

// Any failure that is not one of ours counts as a lost connection.
export function failureKind(reason: unknown): AutosaveKind {
  return reason instanceof AutosaveError ? reason.kind : 'network';
}

const NOTE_CODES: Readonly<Record<string, AutosaveKind>> = {
  UNAUTHORIZED: 'unauthorized',
  NOTE_NOT_FOUND: 'not_found',
  NOTE_CONFLICT: 'conflict',
  NOTE_TOO_LARGE: 'too_large',
};

// The kind of a failed notes command (its rejection as it arrived from the bridge).
export function noteFailureKind(reason: unknown): AutosaveKind {
  if (reason instanceof AutosaveError) return reason.kind;
  const code = readErrorBody(reason)?.code;
  return (code !== undefined && NOTE_CODES[code]) || 'network';
}

const DOCUMENT_STATUSES: Readonly<Record<number, AutosaveKind>> = {
  400: 'refused',
  401: 'unauthorized',
  403: 'refused',
  404: 'not_found',
  409: 'conflict',
  413: 'too_large',
  422: 'refused',
};

// The kind of a failed documents command. A request the front end refuses before sending it is an
// AutosaveError "refused" of the transport and passes through unchanged.
export function documentFailureKind(reason: unknown): AutosaveKind {
  if (reason instanceof AutosaveError) return reason.kind;
  const body = readErrorBody(reason);
  switch (body?.code) {
    case 'DOCUMENT_HTTP': {
      const status = body.status;
      if (status === undefined) return 'network';
      if (status >= 500) return 'server';
      return DOCUMENT_STATUSES[status] ?? 'network';
    }
    case 'UNAUTHORIZED':
      return 'unauthorized';
    case 'VALIDATION_ERROR':
      return 'refused';
    default:
      return 'network';
  }
}

// The text key of a reported failure, under "notes.errors" or "knowledgeEditor.errors".
const TEXT_NAMES: Readonly<Record<AutosaveKind, string>> = {
  network: 'network',
  server: 'server',
  conflict: 'conflict',
  not_found: 'notFound',
  unauthorized: 'unauthorized',
  too_large: 'tooLarge',
  refused: 'refused',
};

export type AutosaveTexts = 'notes' | 'knowledgeEditor';

export function autosaveErrorKey(kind: AutosaveKind, texts: AutosaveTexts): string {
  return `${texts}.errors.${TEXT_NAMES[kind]}`;
}
