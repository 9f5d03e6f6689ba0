// The records of notes as the front end holds them: the whole note, the summary a list shows, the
// local draft of unsent edits and the changes the notes feed publishes.

export interface Note {
  id: string;
  organizationId: string;
  title: string;
  contentHtml: string;
  revision: number;
  updatedAt: string;
  createdAt: string;
}

// A list entry. Pages read from the server carry no revision; summaries built here from a whole note do.
export interface NoteSummary {
  id: string;
  title: string;
  preview: string;
  updatedAt: string;
  revision?: number;
  coverImageId: string | null;
}

export interface NotesPage {
  notes: NoteSummary[];
  nextCursor: string | null;
}

export type NoteFields = {
  title: string;
  contentHtml: string;
};

// One note's unsent edits on this machine. A field is present only when it differs from the base
// revision's text; both are present for a note that was never created.
export interface NoteDraft {
  version: 1;
  noteId: string;
  organizationId: string;
  baseRevision: number | null;
  title?: string;
  contentHtml?: string;
  updatedAt: string;
}

export type NoteChange =
  | { kind: 'delete'; id: string }
  | {
      kind: 'upsert';
      id: string;
      organizationId: string;
      title: string;
      contentHtml: string;
      updatedAt: string;
      revision: number;
    };

export type NoteChangeEvent = { type: 'change'; change: NoteChange } | { type: 'resync' };

const BLOCK_END = /<\/(h[1-6]|p|div|li|ul|ol|blockquote|pre|table|tr|td|th)\s*>|<br\s*\/?>/gi;
const ANY_TAG = /<[^>]*>/g;

function decodeEntities(text: string): string {
  if (typeof DOMParser === 'undefined') return text;
  // The text holds no tags any more; a stray "<" is escaped so that it stays text.
  const doc = new DOMParser().parseFromString(`<!doctype html><body>${text.replace(/</g, '&lt;')}`, 'text/html');
  return doc.body.textContent ?? '';
}

// The plain text of a note's HTML with its white space folded: block ends count as blanks.
export function plainText(html: string): string {
  return decodeEntities(html.replace(BLOCK_END, ' ').replace(ANY_TAG, '')).replace(/\s+/g, ' ').trim();
}

export const PREVIEW_LENGTH = 140;

export function previewOf(html: string): string {
  const plain = plainText(html);
  if (plain.length <= PREVIEW_LENGTH) return plain;
  const head = plain.slice(0, PREVIEW_LENGTH);
  const blank = head.lastIndexOf(' ');
  return `${blank > 0 ? head.slice(0, blank) : head}…`;
}

const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/i;

// The first image id of the text that is a version-4 UUID: the list shows that image as the cover.
export function coverImageOf(html: string): string | null {
  for (const img of html.matchAll(/<img\b[^>]*>/gi)) {
    const id = /\sdata-image-id\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s>]+))/i.exec(img[0]);
    const value = id ? (id[1] ?? id[2] ?? id[3]) : undefined;
    if (value && UUID_V4.test(value)) return value;
  }
  return null;
}

export function summaryOf(note: Note): NoteSummary {
  return {
    id: note.id,
    title: note.title,
    preview: previewOf(note.contentHtml),
    updatedAt: note.updatedAt,
    revision: note.revision,
    coverImageId: coverImageOf(note.contentHtml),
  };
}

export function isEmptyNote(fields: NoteFields): boolean {
  return fields.title.trim() === '' && plainText(fields.contentHtml) === '';
}
