import { describe, expect, it } from 'vitest';
import { oneLine, titleKeyMovesToBody, type TitleKey } from './titleField';

const key = (k: string, extra: Partial<TitleKey> = {}): TitleKey => ({
  key: k,
  shiftKey: false,
  altKey: false,
  ctrlKey: false,
  metaKey: false,
  isComposing: false,
  ...extra,
});

describe('title field', () => {
  it.each<[string, TitleKey, { atEnd: boolean; singleLine: boolean }, boolean]>([
    ['Enter', key('Enter'), { atEnd: false, singleLine: false }, true],
    ['Enter while composing', key('Enter', { isComposing: true }), { atEnd: true, singleLine: true }, false],
    ['Arrow-Down at the end', key('ArrowDown'), { atEnd: true, singleLine: false }, true],
    ['Arrow-Down on a single line', key('ArrowDown'), { atEnd: false, singleLine: true }, true],
    ['Arrow-Down inside wrapped lines', key('ArrowDown'), { atEnd: false, singleLine: false }, false],
    ['Shift+Arrow-Down', key('ArrowDown', { shiftKey: true }), { atEnd: true, singleLine: true }, false],
    ['Alt+Arrow-Down', key('ArrowDown', { altKey: true }), { atEnd: true, singleLine: true }, false],
    ['Ctrl+Arrow-Down', key('ArrowDown', { ctrlKey: true }), { atEnd: true, singleLine: true }, false],
    ['Cmd+Arrow-Down', key('ArrowDown', { metaKey: true }), { atEnd: true, singleLine: true }, false],
    ['Arrow-Down while composing', key('ArrowDown', { isComposing: true }), { atEnd: true, singleLine: true }, false],
    ['Arrow-Up', key('ArrowUp'), { atEnd: true, singleLine: true }, false],
    ['a letter', key('a'), { atEnd: true, singleLine: true }, false],
  ])('%s moves to the body: %s', (_, e, caret, moves) => expect(titleKeyMovesToBody(e, caret)).toBe(moves));

  it.each([
    ['Plan\nfür\r\nMontag', 'Plan für Montag'],
    ['one line', 'one line'],
    ['a\rb', 'a b'],
  ])('%j becomes %j', (typed, kept) => expect(oneLine(typed)).toBe(kept));
});
