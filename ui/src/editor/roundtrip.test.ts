import { Editor } from '@tiptap/core';
import { afterEach, describe, expect, it } from 'vitest';
import { cleanHtml, type RichTextKind } from './cleanHtml';
import { editorExtensions } from './extensions';
import { EditorImage } from './imageNode';

const ID = '3f2b8c1e-7a4d-4e9b-9c2a-1d5e6f708192';
let editor: Editor | null = null;

afterEach(() => {
  editor?.destroy();
  editor = null;
});

// What the editor writes for a stored text, cleaned as every save is.
function written(html: string, kind: RichTextKind): string {
  editor = new Editor({ extensions: [...editorExtensions(kind, null), EditorImage], content: cleanHtml(html, kind) });
  return cleanHtml(editor.getHTML(), kind);
}

describe('what the editor writes survives the cleaning', () => {
  const cases: [string, RichTextKind, string][] = [
    ['colours as spans', 'note', '<p><span style="background-color: #fef08a"><span style="color: #dc2626">a</span></span></p>'],
    ['a highlight alone', 'note', '<p><span style="background-color: #bbf7d0">a</span></p>'],
    ['an image with its size', 'note', `<img data-image-id="${ID}" alt="cat" width="640" height="480" />`],
    [
      'a table with widths, in a tbody',
      'document',
      '<table><tbody><tr><th colwidth="120"><p>h</p></th></tr><tr><td colwidth="40"><p>c</p></td></tr></tbody></table>',
    ],
    ['a link without target, rel or class', 'document', '<p><a href="https://a.test">x</a></p>'],
    ['headings 4 to 6 in documents', 'document', '<h4>a</h4><h6>b</h6>'],
  ];
  it.each(cases)('%s', (_name, kind, html) => {
    expect(written(html, kind)).toBe(html);
  });

  it('keeps both colours of one span, written as the editor nests them', () => {
    expect(written('<p><span style="color: #dc2626; background-color: #fef08a">a</span></p>', 'note')).toBe(
      '<p><span style="background-color: #fef08a"><span style="color: #dc2626">a</span></span></p>',
    );
  });

  it('keeps notes to headings 1 to 3, without links or code blocks', () => {
    expect(written('<h5>a</h5><p><a href="https://a.test">x</a></p><pre><code>c</code></pre>', 'note')).toBe('<p>a</p><p>x</p><p>c</p>');
  });
});
