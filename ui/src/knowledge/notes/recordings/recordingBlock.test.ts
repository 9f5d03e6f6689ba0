import { Editor } from '@tiptap/core';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { cleanHtml } from '../../../editor';
import { editorExtensions } from '../../../editor/extensions';
import { EditorImage } from '../../../editor/imageNode';
import { setLocale } from '../../../i18n/texts';
import { NoteRecordingNode } from './RecordingNode';
import { transcriptHtml } from './transcript';

const ID = '0a0a0a0a-0000-4000-8000-000000000001';
let editor: Editor | null = null;

beforeEach(() => setLocale('en'));
afterEach(() => {
  editor?.destroy();
  editor = null;
});

function load(html: string): Editor {
  editor = new Editor({ extensions: [...editorExtensions('note', null), EditorImage, NoteRecordingNode], content: cleanHtml(html, 'note') });
  return editor;
}

describe('the recording block in a note', () => {
  const cases: [string, string, string][] = [
    ['an empty block with its id', `<p>a</p><div data-note-recording="${ID}"></div>`, `<p>a</p><div data-note-recording="${ID}"></div>`],
    ['a block in upper case', `<p>a</p><div data-note-recording="${ID.toUpperCase()}"></div>`, '<p>a</p>'],
    ['a block with text inside', `<p>a</p><div data-note-recording="${ID}">hidden</div>`, '<p>a</p>'],
    ['a block with another value', '<p>a</p><div data-note-recording="x"></div>', '<p>a</p>'],
    ['a block with other attributes', `<div data-note-recording="${ID}" class="card" onclick="x()"></div>`, `<div data-note-recording="${ID}"></div>`],
  ];
  it.each(cases)('%s', (_name, stored, written) => {
    expect(cleanHtml(load(stored).getHTML(), 'note')).toBe(written);
  });

  it('takes an inserted transcript as text inside the editor’s own paragraphs', () => {
    const note = load(`<div data-note-recording="${ID}"></div>`);
    const html = transcriptHtml({ fileName: 'a.m4a', detectedLanguage: 'en', durationSec: 5, text: '<img src=x onerror=alert(1)> said "hi".' });
    note.chain().setTextSelection(note.state.doc.content.size).insertContent(cleanHtml(html, 'note')).run();
    const out = cleanHtml(note.getHTML(), 'note');
    expect(out).toBe(
      `<div data-note-recording="${ID}"></div><p><strong>Transcript · a.m4a · English · 0:05</strong></p><p>&lt;img src=x onerror=alert(1)&gt; said "hi".</p>`,
    );
    expect(note.view.dom.querySelector('img')).toBeNull();
  });
});
