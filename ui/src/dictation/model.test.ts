import { describe, expect, it } from 'vitest';
import {
  historyFailure,
  meterPercent,
  readiness,
  searchQuery,
  spokenForms,
  startingLanguage,
  vocabularyFailure,
  type DictationSettings,
  type DictationStatus,
} from './model';

const READY_STATUS: DictationStatus = {
  available: true,
  accessibility: true,
  microphone: 'allowed',
  typingBlocked: false,
  typingBlockedBy: null,
};

describe('readiness', () => {
  it.each([
    // enabled, status change, service → state, tone, hint
    [false, {}, 'unreachable', 'off', 'neutral', 'dictation.readiness.offHint'],
    [true, { accessibility: false }, undefined, 'checking', 'neutral', null],
    [true, {}, 'unreachable', 'unreachable', 'error', 'dictation.service.unreachable'],
    [true, {}, 'failed', 'failed', 'error', 'dictation.service.failed'],
    [true, {}, 'signed_out', 'signed_out', 'neutral', 'dictation.service.signed_out'],
    [true, {}, 'not_offered', 'not_offered', 'neutral', 'dictation.service.not_offered'],
    [true, {}, 'weird', 'failed', 'error', 'dictation.service.failed'],
    [true, { accessibility: false, typingBlocked: true }, 'offered', 'grants', 'warning', 'dictation.readiness.grantsHint'],
    [true, { microphone: 'denied' }, 'offered', 'grants', 'warning', 'dictation.readiness.grantsHint'],
    [true, { microphone: 'restricted' }, 'offered', 'grants', 'warning', 'dictation.readiness.grantsHint'],
    [true, { microphone: 'not_asked', typingBlocked: true }, 'offered', 'blocked', 'warning', 'dictation.readiness.blockedBy'],
    [true, { microphone: 'not_asked' }, 'offered', 'ready', 'connected', 'dictation.readiness.readyHint'],
  ] as const)('enabled %s, status %j, service %s: %s (%s)', (enabled, change, service, state, tone, hint) => {
    const shown = readiness({ enabled }, { ...READY_STATUS, ...change }, service);
    expect(shown).toEqual({ state, tone, pillKey: `dictation.readiness.${state}`, hintKey: hint });
  });
});

describe('failure kinds', () => {
  const body = (code: string) => JSON.stringify({ code, message: '', details: null });
  it.each([
    [body('UNAUTHORIZED'), 'unauthorized', 'unauthorized'],
    [{ code: 'FORBIDDEN' }, 'forbidden', 'forbidden'],
    [body('NOT_FOUND'), 'not_found', 'not_found'],
    ['"UNAVAILABLE"', 'unavailable', 'unavailable'],
    [body('UNREACHABLE'), 'unreachable', 'unreachable'],
    [body('DUPLICATE'), 'failed', 'duplicate'],
    [body('LIMIT'), 'failed', 'limit'],
    [body('TOO_LONG'), 'failed', 'too_long'],
    [body('INVALID'), 'failed', 'invalid'],
    [body('SERVER'), 'failed', 'failed'],
    [body('toString'), 'failed', 'failed'],
    ['NOT_FOUND', 'failed', 'failed'],
    ['the service is down', 'failed', 'failed'],
    [new Error('boom'), 'failed', 'failed'],
    [null, 'failed', 'failed'],
  ])('%j: history %s, dictionary %s', (reason, history, vocabulary) => {
    expect(historyFailure(reason)).toBe(history);
    expect(vocabularyFailure(reason)).toBe(vocabulary);
  });
});

describe('the dictionary starting language', () => {
  const settings = (
    mode: 'general' | 'medical',
    generalLanguage: DictationSettings['generalLanguage'],
    medicalLanguage: DictationSettings['medicalLanguage'] = 'en',
  ) => ({
    mode,
    generalLanguage,
    medicalLanguage,
  });
  it.each([
    [settings('general', 'fr'), 'de', 'fr', false],
    [settings('general', 'bg'), 'en', 'bg', false],
    [settings('general', 'auto'), 'en', 'en', true],
    [settings('general', 'auto'), 'de', 'de', true],
    [settings('general', 'auto'), 'xx', 'de', true],
    [settings('general', null), 'en', 'en', false],
    [settings('general', undefined), 'de', 'de', false],
    [settings('medical', 'it', 'fr'), 'de', 'fr', false],
    [settings('medical', 'auto', 'en'), 'de', 'en', false],
    [null, 'en', 'en', false],
    [null, 'xx', 'de', false],
  ] as const)('%j with interface %s opens on %s (automatic %s)', (given, ui, language, automatic) => {
    expect(startingLanguage(given, ui)).toEqual({ language, automatic });
  });
});

describe('spoken forms and search', () => {
  it.each([
    [' , a ,, b ', ['a', 'b']],
    ['', []],
    ['ibu profen', ['ibu profen']],
    ['  ,  ', []],
  ])('%j gives %j', (text, forms) => expect(spokenForms(text)).toEqual(forms));

  it.each([
    ['   ', null],
    ['', null],
    ['  Befund ', 'Befund'],
  ])('search %j sends %j', (text, query) => expect(searchQuery(text)).toBe(query));
});

describe('the level meter', () => {
  it.each([
    [0, 0],
    [0.004, 0],
    [0.005, 1],
    [0.424, 42],
    [0.425, 43],
    [0.999, 100],
    [1, 100],
    [1.7, 100],
    [-0.3, 0],
    [Number.NaN, 0],
    ['0.5', 0],
  ])('level %j shows %i %%', (level, percent) => expect(meterPercent(level)).toBe(percent));
});
