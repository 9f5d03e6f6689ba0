import { describe, expect, it } from 'vitest';
import * as tables from '../../i18n/tables';
import type { TextTree } from '../../i18n/texts';
import {
  AutosaveError,
  autosaveErrorKey,
  documentFailureKind,
  failureKind,
  isRetried,
  noteFailureKind,
  NoteSaveError,
  stopsEngine,
  type AutosaveKind,
} from './errors';

const body = (code: string, extra: Record<string, unknown> = {}) => JSON.stringify({ code, message: 'm', details: null, ...extra });

const KINDS: AutosaveKind[] = ['network', 'server', 'conflict', 'not_found', 'unauthorized', 'too_large', 'refused'];

describe('the kinds of failure', () => {
  it.each([
    ['network', true, false],
    ['server', true, false],
    ['conflict', false, true],
    ['not_found', false, true],
    ['unauthorized', false, false],
    ['too_large', false, false],
    ['refused', false, false],
  ] as const)('%s: retried %s, stops %s', (kind, retried, stops) => {
    expect([isRetried(kind), stopsEngine(kind)]).toEqual([retried, stops]);
  });

  it.each([
    ['an AutosaveError', new AutosaveError('too_large'), 'too_large'],
    ['the notes subtype', new NoteSaveError('conflict'), 'conflict'],
    ['a plain Error', new Error('offline'), 'network'],
    ['a text', 'Command notes_update not found', 'network'],
    ['nothing', undefined, 'network'],
  ])('%s counts as %s', (_name, reason, kind) => {
    expect(failureKind(reason)).toBe(kind);
  });
});

describe('the notes transport classification', () => {
  it.each([
    [body('UNAUTHORIZED'), 'unauthorized'],
    [body('NOTE_NOT_FOUND'), 'not_found'],
    [body('NOTE_CONFLICT'), 'conflict'],
    [body('NOTE_TOO_LARGE'), 'too_large'],
    [body('NOTES_UNAVAILABLE'), 'network'],
    [body('DOCUMENT_HTTP', { status: 409 }), 'network'],
    ['Command notes_update not found', 'network'],
    ['{"message":"no code"}', 'network'],
    [new NoteSaveError('refused'), 'refused'],
  ])('%s → %s', (reason, kind) => {
    expect(noteFailureKind(reason)).toBe(kind);
  });
});

describe('the documents transport classification', () => {
  it.each([
    [401, 'unauthorized'],
    [404, 'not_found'],
    [409, 'conflict'],
    [413, 'too_large'],
    [400, 'refused'],
    [403, 'refused'],
    [422, 'refused'],
    [500, 'server'],
    [503, 'server'],
    [599, 'server'],
    [302, 'network'],
    [408, 'network'],
    [429, 'network'],
  ])('DOCUMENT_HTTP %i → %s', (status, kind) => {
    expect(documentFailureKind(body('DOCUMENT_HTTP', { status }))).toBe(kind);
  });

  it.each([
    ['DOCUMENT_HTTP without a status', body('DOCUMENT_HTTP'), 'network'],
    ['DOCUMENT_HTTP with a status text', body('DOCUMENT_HTTP', { status: '409' }), 'network'],
    ['UNAUTHORIZED', body('UNAUTHORIZED'), 'unauthorized'],
    ['VALIDATION_ERROR', body('VALIDATION_ERROR'), 'refused'],
    ['NOTE_CONFLICT is no documents code', body('NOTE_CONFLICT'), 'network'],
    ['a plain text', 'boom', 'network'],
    ['refused before it was sent', new AutosaveError('refused'), 'refused'],
  ])('%s → %s', (_name, reason, kind) => {
    expect(documentFailureKind(reason)).toBe(kind);
  });
});

describe('the texts of the reported failures', () => {
  const walk = (tree: TextTree, key: string): unknown => key.split('.').reduce<unknown>((node, part) => (node as TextTree | undefined)?.[part], tree);

  it.each(KINDS.flatMap((kind) => (['notes', 'knowledgeEditor'] as const).map((texts) => [kind, texts] as const)))(
    '%s has a %s text in both languages',
    (kind, texts) => {
      const key = autosaveErrorKey(kind, texts);
      expect(key.startsWith(`${texts}.errors.`)).toBe(true);
      for (const table of [tables.en, tables.de]) expect(typeof walk(table, key)).toBe('string');
    },
  );

  it('the documents texts speak of documents, the notes texts of notes', () => {
    for (const kind of ['conflict', 'not_found', 'too_large'] as const) {
      expect(walk(tables.en, autosaveErrorKey(kind, 'notes'))).toMatch(/note/);
      expect(walk(tables.en, autosaveErrorKey(kind, 'knowledgeEditor'))).toMatch(/document/);
    }
  });
});
