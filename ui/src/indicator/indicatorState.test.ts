import { describe, expect, it } from 'vitest';
import { CARD_KINDS, cleanAppName, viewOf } from './indicatorState';

describe('viewOf', () => {
  it.each([
    [{ state: 'starting' }, 'connecting', null],
    [{ state: 'listening' }, 'listening', null],
    [{ state: 'ending' }, 'finishing', null],
    [{ state: 'idle' }, 'idle', null],
    [{ state: 'weird' }, 'idle', null],
    [{}, 'idle', null],
    [null, 'idle', null],
    ['error', 'idle', null],
    [['error'], 'idle', null],
    [{ state: 'error', kind: 'offline' }, 'failed', { tone: 'error', kind: 'offline' }],
    [{ state: 'error', kind: 'hold_fn' }, 'failed', { tone: 'error', kind: 'unknown' }],
    [{ state: 'error', kind: 'nonsense' }, 'failed', { tone: 'error', kind: 'unknown' }],
    [{ state: 'error' }, 'failed', { tone: 'error', kind: 'unknown' }],
    [{ state: 'error', kind: 'toString' }, 'failed', { tone: 'error', kind: 'unknown' }],
    [{ state: 'hint', kind: 'hold_fn' }, 'hint', { tone: 'hint', kind: 'hold_fn' }],
    [{ state: 'hint', kind: 'hold_fn', key: 'F9' }, 'hint', { tone: 'hint', kind: 'hold_fn', key: 'F9' }],
    [{ state: 'hint', kind: 'hold_fn', key: ' ' }, 'hint', { tone: 'hint', kind: 'hold_fn' }],
    [{ state: 'hint', kind: 'offline' }, 'hint', null],
    [{ state: 'error', kind: 'offline', app: 'Safari' }, 'failed', { tone: 'error', kind: 'offline' }],
    [{ state: 'error', kind: 'secure_input', app: ' Safari ' }, 'failed', { tone: 'error', kind: 'secure_input', app: 'Safari' }],
    [{ state: 'error', kind: 'secure_input', app: 'Pass\nword' }, 'failed', { tone: 'error', kind: 'secure_input' }],
  ])('%j shows %s with %j', (payload, mode, card) => {
    expect(viewOf(payload)).toEqual({ mode, card });
  });

  it('knows thirty kinds', () => expect(new Set(CARD_KINDS).size).toBe(30));
});

describe('cleanAppName', () => {
  it.each([
    ['Keychain Access', 'Keychain Access'],
    ['  1Password  ', '1Password'],
    ['x'.repeat(20), 'x'.repeat(20)],
    ['abcdefghijklmnopqrstuvwxy', 'abcdefghijklmnopqrs…'],
    ['abcdefghijklmnopqr stuvwxyz', 'abcdefghijklmnopqr…'],
    ['😀'.repeat(21), '😀'.repeat(19) + '…'],
    ['', undefined],
    ['   ', undefined],
    ['tab\there', undefined],
    ['del\u007f', undefined],
    [42, undefined],
    [null, undefined],
  ])('%j gives %j', (input, output) => expect(cleanAppName(input)).toBe(output));
});
