// The one cleaning of rich text. Every text that enters an editor, a read-only view or a preview, and
// every text an editor saves, passes cleanHtml first, so stored HTML can never bring in markup the
// editors do not know (scripts, handlers, foreign styles, links to other schemes).
//
//   cleanHtml(html, 'note' | 'document') -> cleaned HTML; throws HtmlTooLongError above MAX_HTML_LENGTH.
//   cleanLongHtml(html, kind)              -> cleaned HTML of any length, never throws: what views and
//                                             editors show. A text over the limit is cleaned block by
//                                             block; a single block over it is shown as its text.
//   isTooLongToSave(html)                  -> whether a text is over the limit (an editor keeps it as a
//                                             draft only).
//
// Notes also keep their recording blocks (an empty div carrying data-note-recording = a lower-case UUID).
import sanitizeHtml from 'sanitize-html';
import { HtmlTooLongError, isTooLongToSave, MAX_HTML_LENGTH } from './htmlLength';

export type RichTextKind = 'note' | 'document';

export { MAX_HTML_LENGTH, HtmlTooLongError, isTooLongToSave };

export const COLOR_NAMES = ['red', 'orange', 'yellow', 'green', 'blue', 'purple'] as const;
export type ColorName = (typeof COLOR_NAMES)[number];

export const TEXT_COLORS: Readonly<Record<ColorName, string>> = {
  red: '#dc2626',
  orange: '#ea580c',
  yellow: '#a16207',
  green: '#16a34a',
  blue: '#2563eb',
  purple: '#9333ea',
};

export const HIGHLIGHT_COLORS: Readonly<Record<ColorName, string>> = {
  red: '#fecaca',
  orange: '#fed7aa',
  yellow: '#fef08a',
  green: '#bbf7d0',
  blue: '#bfdbfe',
  purple: '#e9d5ff',
};

export const MIN_COLUMN_WIDTH = 40;
export const MAX_COLUMN_WIDTH = 2000;
export const MAX_ALT_LENGTH = 500;

const V4_UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
const ANY_UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;

export function isV4Uuid(value: unknown): value is string {
  return typeof value === 'string' && V4_UUID.test(value);
}

// A colour written as hex (#rgb or #rrggbb) or rgb(r, g, b), in any case and spacing, as #rrggbb;
// null when it is neither.
export function normalizeColor(value: string): string | null {
  const text = value.replace(/\s+/g, '').toLowerCase();
  const short = /^#([0-9a-f])([0-9a-f])([0-9a-f])$/.exec(text);
  if (short) return `#${short[1]}${short[1]}${short[2]}${short[2]}${short[3]}${short[3]}`;
  if (/^#[0-9a-f]{6}$/.test(text)) return text;
  const rgb = /^rgb\((\d{1,3}),(\d{1,3}),(\d{1,3})\)$/.exec(text);
  if (!rgb) return null;
  const parts = rgb.slice(1).map(Number);
  if (parts.some((p) => p > 255)) return null;
  return `#${parts.map((p) => p.toString(16).padStart(2, '0')).join('')}`;
}

// The palette's name of a colour value (text or highlight palette), or null when it is not one of them.
export function paletteColor(value: string | null | undefined, palette: Readonly<Record<ColorName, string>>): ColorName | null {
  if (!value) return null;
  const hex = normalizeColor(value);
  return COLOR_NAMES.find((name) => palette[name] === hex) ?? null;
}

const TEXT_HEXES = new Set(Object.values(TEXT_COLORS));
const HIGHLIGHT_HEXES = new Set(Object.values(HIGHLIGHT_COLORS));

// Only the palette's colours survive in a span's style; everything else in it goes.
function cleanSpanStyle(style: string | undefined): string | null {
  if (!style) return null;
  const kept: string[] = [];
  for (const declaration of style.split(';')) {
    const colon = declaration.indexOf(':');
    if (colon < 0) continue;
    const property = declaration.slice(0, colon).trim().toLowerCase();
    const hex = normalizeColor(declaration.slice(colon + 1));
    if (!hex) continue;
    if (property === 'color' && TEXT_HEXES.has(hex)) kept.push(`color: ${hex}`);
    if (property === 'background-color' && HIGHLIGHT_HEXES.has(hex)) kept.push(`background-color: ${hex}`);
  }
  return kept.length > 0 ? kept.join('; ') : null;
}

// One number of one to four digits per spanned column, each clamped into the allowed range; null
// drops the attribute.
export function cleanColwidth(value: string | undefined, colspan: string | undefined): string | null {
  if (value === undefined) return null;
  const span = colspan === undefined ? 1 : Number(colspan);
  if (!/^\d{1,4}(,\d{1,4})*$/.test(value.trim())) return null;
  const widths = value.trim().split(',').map(Number);
  if (!Number.isInteger(span) || widths.length !== span) return null;
  return widths.map((w) => Math.min(MAX_COLUMN_WIDTH, Math.max(MIN_COLUMN_WIDTH, w))).join(',');
}

function isImageDimension(value: string | undefined): boolean {
  if (value === undefined || !/^\d{1,5}$/.test(value)) return false;
  const n = Number(value);
  return n >= 1 && n <= 10_000;
}

type Attributes = Record<string, string>;

function cleanCell(tagName: string, attribs: Attributes): sanitizeHtml.Tag {
  const { colwidth, ...rest } = attribs;
  const cleaned = cleanColwidth(colwidth, attribs.colspan);
  return { tagName, attribs: cleaned === null ? rest : { ...rest, colwidth: cleaned } };
}

function cleanImage(tagName: string, attribs: Attributes): sanitizeHtml.Tag {
  const out: Attributes = {};
  if (attribs['data-image-id'] !== undefined) out['data-image-id'] = attribs['data-image-id'];
  if (attribs.alt !== undefined) out.alt = attribs.alt.slice(0, MAX_ALT_LENGTH);
  if (isImageDimension(attribs.width) && isImageDimension(attribs.height)) {
    out.width = attribs.width;
    out.height = attribs.height;
  }
  return { tagName, attribs: out };
}

function cleanSpan(tagName: string, attribs: Attributes): sanitizeHtml.Tag {
  const { style, ...rest } = attribs;
  const cleaned = cleanSpanStyle(style);
  return { tagName, attribs: cleaned === null ? rest : { ...rest, style: cleaned } };
}

// The one class the editors write: a code block's language, on its code element. Any other class
// would let stored HTML take on the program's own styles (cover the window, hide text, catch clicks).
const CODE_LANGUAGE_CLASS = /^language-[A-Za-z0-9_+#.-]{1,40}$/;

function cleanCode(tagName: string, attribs: Attributes): sanitizeHtml.Tag {
  const { class: names, ...rest } = attribs;
  const kept = (names ?? '').split(/\s+/).filter((name) => CODE_LANGUAGE_CLASS.test(name));
  return { tagName, attribs: kept.length === 1 ? { ...rest, class: kept[0] } : rest };
}

// Only addresses that leave the program keep their href: a relative or fragment address would move
// the program itself on a click.
const OUTSIDE_ADDRESS = /^(https?:\/\/|mailto:)/i;

function cleanLink(tagName: string, attribs: Attributes): sanitizeHtml.Tag {
  const kept = Object.entries(attribs).filter(([name, value]) => name !== 'href' || OUTSIDE_ADDRESS.test(value.trim()));
  return { tagName, attribs: Object.fromEntries(kept) };
}

const ELEMENTS = [
  'p',
  'br',
  'h1',
  'h2',
  'h3',
  'h4',
  'h5',
  'h6',
  'strong',
  'em',
  'u',
  's',
  'code',
  'ul',
  'ol',
  'li',
  'blockquote',
  'hr',
  'a',
  'table',
  'thead',
  'tbody',
  'tfoot',
  'tr',
  'th',
  'td',
  'pre',
  'span',
  'img',
];

function options(kind: RichTextKind): sanitizeHtml.IOptions {
  const note = kind === 'note';
  return {
    allowedTags: note ? [...ELEMENTS, 'div'] : ELEMENTS,
    allowedAttributes: {
      a: ['href', 'rel'],
      th: ['colspan', 'rowspan', 'scope', 'colwidth'],
      td: ['colspan', 'rowspan', 'colwidth'],
      span: ['style'],
      img: ['data-image-id', 'alt', 'width', 'height'],
      code: ['class'],
      ...(note ? { div: ['data-note-recording'] } : {}),
    },
    allowedSchemes: ['http', 'https', 'mailto'],
    allowedSchemesByTag: {},
    allowProtocolRelative: false,
    selfClosing: ['br', 'hr', 'img'],
    nonTextTags: ['script', 'style'],
    // The style filter is ours (cleanSpan); sanitize-html's own would keep any colour.
    parseStyleAttributes: false,
    transformTags: { span: cleanSpan, td: cleanCell, th: cleanCell, img: cleanImage, code: cleanCode, a: cleanLink },
    exclusiveFilter: (frame) => {
      if (frame.tag === 'img') return !isV4Uuid(frame.attribs['data-image-id']);
      if (frame.tag === 'div') {
        // A recording block is an empty div with a lower-case UUID; a div carrying anything else under
        // that attribute goes whole, any other div gives up its tag and keeps its content.
        const id = frame.attribs['data-note-recording'];
        if (id === undefined) return 'excludeTag';
        return !ANY_UUID.test(id) || frame.text.trim() !== '' || frame.mediaChildren.length > 0;
      }
      return false;
    },
  };
}

const OPTIONS: Readonly<Record<RichTextKind, sanitizeHtml.IOptions>> = {
  note: options('note'),
  document: options('document'),
};

export function cleanHtml(html: string, kind: RichTextKind): string {
  if (html.length > MAX_HTML_LENGTH) throw new HtmlTooLongError(html.length);
  return sanitizeHtml(html, OPTIONS[kind]);
}

function escapeText(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

// A text as paragraphs, one per line, escaped: what is left of markup that cannot be cleaned.
export function textAsHtml(text: string): string {
  return text
    .split(/\r?\n/)
    .filter((line) => line.trim() !== '')
    .map((line) => `<p>${escapeText(line)}</p>`)
    .join('');
}

// One piece of a text over the limit: an element's markup, or a text node escaped.
function pieceOf(node: ChildNode): string {
  if (node.nodeType === 1) return (node as Element).outerHTML;
  if (node.nodeType === 3) return escapeText(node.textContent ?? '');
  return '';
}

// Cleans a text over the limit in runs of whole top-level nodes, each run within the limit. The text
// is parsed in a document of its own, which runs no script and loads nothing. A node that alone is over
// the limit keeps its text only.
function cleanInParts(html: string, kind: RichTextKind): string {
  const parsed = new DOMParser().parseFromString(`<!doctype html><body>${html}`, 'text/html');
  const out: string[] = [];
  let run = '';
  const flush = () => {
    if (run !== '') out.push(cleanHtml(run, kind));
    run = '';
  };
  for (const node of Array.from(parsed.body.childNodes)) {
    const piece = pieceOf(node);
    if (piece.length > MAX_HTML_LENGTH) {
      flush();
      out.push(textAsHtml(node.textContent ?? ''));
      continue;
    }
    if (run.length + piece.length > MAX_HTML_LENGTH) flush();
    run += piece;
  }
  flush();
  return out.join('');
}

// The last resort: the text between the tags, without parsing (markup nested too deep to walk).
const textBetweenTags = (html: string) => textAsHtml(html.replace(/<[^>]*>/g, ' '));

export function cleanLongHtml(html: string, kind: RichTextKind): string {
  try {
    return cleanHtml(html, kind);
  } catch (reason) {
    if (!(reason instanceof HtmlTooLongError)) return textBetweenTags(html);
  }
  try {
    return cleanInParts(html, kind);
  } catch {
    return textBetweenTags(html);
  }
}
