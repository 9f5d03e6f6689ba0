// Whether the rich-text editor would lose part of a stored document. The stored HTML is read into
// the editor's document model and written back; the two are compared by what the editor could drop
// silently: block elements, inline code, link targets, colours, column widths and the text itself.
// A document that would lose anything is only shown, never edited.
import { Editor } from '@tiptap/core';
import { cleanLongHtml } from '../../editor';
import { editorExtensions } from '../../editor';
import { EditorImage } from '../../editor';

const COUNTED = ['table', 'tr', 'th', 'td', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'pre', 'blockquote', 'ol', 'ul', 'li', 'hr', 'img'] as const;

export interface ContentShape {
  counts: Record<string, number>;
  inlineCode: string[];
  links: string[];
  coloured: string[];
  widths: string[];
  text: string;
}

const squeeze = (text: string | null | undefined): string => (text ?? '').replace(/\s+/g, '');
const sortedUnique = (values: string[]): string[] => [...new Set(values)].sort();

function parse(html: string): HTMLElement {
  // A template's content is inert: nothing in it loads or runs while it is measured.
  const template = document.createElement('template');
  template.innerHTML = html;
  const root = document.createElement('div');
  root.append(template.content.cloneNode(true));
  root.querySelectorAll('script, style, template').forEach((node) => node.remove());
  return root;
}

function cellWidth(cell: Element): string {
  const colwidth = cell.getAttribute('colwidth') ?? cell.getAttribute('data-colwidth');
  if (colwidth) return colwidth.replace(/\s+/g, '');
  const width = /(?:^|;)\s*width\s*:\s*([\d.]+)px/i.exec(cell.getAttribute('style') ?? '');
  return width ? width[1] : '';
}

function isColoured(element: Element): boolean {
  if (element.tagName === 'MARK') return true;
  const style = element.getAttribute('style') ?? '';
  return /(?:^|;)\s*(?:color|background-color|background)\s*:/i.test(style) || element.hasAttribute('color');
}

export function contentShape(html: string): ContentShape {
  const root = parse(html);
  const counts: Record<string, number> = {};
  for (const tag of COUNTED) counts[tag] = root.querySelectorAll(tag).length;
  const all = [...root.querySelectorAll('*')];
  return {
    counts,
    inlineCode: sortedUnique(all.filter((el) => el.tagName === 'CODE' && !el.closest('pre')).map((el) => squeeze(el.textContent))),
    links: sortedUnique(all.filter((el) => el.tagName === 'A').map((el) => squeeze(el.getAttribute('href')))),
    coloured: sortedUnique(all.filter(isColoured).map((el) => squeeze(el.textContent))),
    widths: all.filter((el) => el.tagName === 'TD' || el.tagName === 'TH').map(cellWidth),
    text: squeeze(root.textContent),
  };
}

// What the editor writes back for a stored document.
export function editorRoundTrip(html: string): string {
  const editor = new Editor({ extensions: [...editorExtensions('document', null), EditorImage], content: cleanLongHtml(html, 'document') });
  try {
    return editor.getHTML();
  } finally {
    editor.destroy();
  }
}

// The parts that differ between the stored text and what the editor writes back (none: editable).
export function lostParts(stored: string, written: string): string[] {
  const before = contentShape(stored);
  const after = contentShape(written);
  const lost: string[] = COUNTED.filter((tag) => before.counts[tag] !== after.counts[tag]);
  for (const key of ['inlineCode', 'links', 'coloured', 'widths'] as const) {
    if (before[key].join('\u0000') !== after[key].join('\u0000')) lost.push(key);
  }
  if (before.text !== after.text) lost.push('text');
  return lost;
}

// Whether the document may only be shown: stored as Markdown, or losing anything in the editor.
export function isReadOnlyForEditor(content: string, format: string, roundTrip: (html: string) => string = editorRoundTrip): boolean {
  if (format === 'markdown') return true;
  return lostParts(content, roundTrip(content)).length > 0;
}
