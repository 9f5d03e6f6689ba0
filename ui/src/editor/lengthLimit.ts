// The editor's hold on the one length limit of a rich text (MAX_HTML_LENGTH, the same the saver and
// the local draft store keep): an edit of the person's that would take the text's HTML past the limit
// is not taken, and the editor is told, so it can say so while the text on screen is all there is.
// An edit that keeps the text within the limit, or does not lengthen a text already past it, is
// taken; changes the editor makes itself (no undo step: an uploaded image's id, a newer version of
// the item) are never held back.
//
//   const limit = lengthLimit(() => onRefused());
//   limit.extension              the editor extension
//   limit.htmlOf(doc, schema)    the HTML of a document, computed once per document
import { Extension, getHTMLFromFragment } from '@tiptap/core';
import type { Node as PmNode, Schema } from '@tiptap/pm/model';
import { Plugin, PluginKey } from '@tiptap/pm/state';
import { MAX_HTML_LENGTH } from './htmlLength';

export interface LengthLimit {
  extension: Extension;
  htmlOf(doc: PmNode, schema: Schema): string;
}

export function lengthLimit(onRefused: () => void, max: number = MAX_HTML_LENGTH): LengthLimit {
  const known = new WeakMap<PmNode, string>();
  const htmlOf = (doc: PmNode, schema: Schema): string => {
    const cached = known.get(doc);
    if (cached !== undefined) return cached;
    const html = getHTMLFromFragment(doc.content, schema);
    known.set(doc, html);
    return html;
  };
  const extension = Extension.create({
    name: 'lengthLimit',
    addProseMirrorPlugins: () => [
      new Plugin({
        key: new PluginKey('lengthLimit'),
        filterTransaction: (tr, state) => {
          if (!tr.docChanged || tr.getMeta('addToHistory') === false) return true;
          const after = htmlOf(tr.doc, state.schema).length;
          if (after <= max || after <= htmlOf(state.doc, state.schema).length) return true;
          onRefused();
          return false;
        },
      }),
    ],
  });
  return { extension, htmlOf };
}
