import { Editor } from '@tiptap/core';
import { afterEach, describe, expect, it } from 'vitest';
import { editorExtensions } from './extensions';
import { EditorImage } from './imageNode';
import { lengthLimit } from './lengthLimit';

let editor: Editor | null = null;

afterEach(() => {
  editor?.destroy();
  editor = null;
});

// A limit of 20 characters of HTML; "<p>abc</p>" is 10 of them.
const MAX = 20;

describe("the editor's length limit", () => {
  it.each<[string, string, (e: Editor) => void, string, boolean]>([
    ['typing within the room is taken', '<p>abc</p>', (e) => e.commands.insertContentAt(4, 'defghij'), '<p>abcdefghij</p>', false],
    ['typing up to the limit is taken', '<p>abc</p>', (e) => e.commands.insertContentAt(4, 'defghijklm'), '<p>abcdefghijklm</p>', false],
    ['a character past the limit is not taken, and told', '<p>abcdefghijklm</p>', (e) => e.commands.insertContentAt(14, 'n'), '<p>abcdefghijklm</p>', true],
    ['a paste past the limit is not taken at all', '<p>abc</p>', (e) => e.commands.insertContentAt(4, 'x'.repeat(50)), '<p>abc</p>', true],
    ['a new paragraph past the limit is not taken', '<p>abcdefghijk</p>', (e) => e.commands.insertContentAt(13, '<p>z</p>'), '<p>abcdefghijk</p>', true],
    [
      'shortening a text past the limit is taken',
      '<p>abcdefghijklmnopqrstuvwxyz</p>',
      (e) => e.commands.deleteRange({ from: 1, to: 3 }),
      '<p>cdefghijklmnopqrstuvwxyz</p>',
      false,
    ],
    [
      "the editor's own change (no undo step) is taken",
      '<p>abc</p>',
      (e) => e.view.dispatch(e.state.tr.insertText('x'.repeat(50), 4).setMeta('addToHistory', false)),
      `<p>abc${'x'.repeat(50)}</p>`,
      false,
    ],
  ])('%s', (_, content, edit, html, told) => {
    let refusals = 0;
    const limit = lengthLimit(() => (refusals += 1), MAX);
    editor = new Editor({ extensions: [...editorExtensions('note', null), EditorImage, limit.extension], content });
    edit(editor);
    expect(editor.getHTML()).toBe(html);
    expect(refusals).toBe(told ? 1 : 0);
    expect(limit.htmlOf(editor.state.doc, editor.schema)).toBe(editor.getHTML());
  });
});
