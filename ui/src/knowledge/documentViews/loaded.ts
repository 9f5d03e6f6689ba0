// The document as the page and the dock show it: read from the documents_read answer, with the
// view mode that follows from its file type, format and the person's rights.
export type ContentFormat = 'html' | 'markdown';

export interface Generation {
  status: string;
  finishedAt: string | null;
  partialTitle: string;
  partialMarkdown: string;
}

export interface LoadedDocument {
  id: string;
  versionId: string;
  revision: number;
  title: string;
  content: string;
  content_format: string;
  tags: string[];
  fileType: string | null;
  capabilities: { canEdit: boolean; canShare: boolean; canDelete: boolean };
  details: { updatedAt: string | null; author: string | null; isShared: boolean; sourceSessionId: string | null };
  generation: Generation | null;
  fileUrl: string | null;
  organizationId: string | null;
  sharedWithRoles: string[];
  sharedWithUsers: string[];
}

export interface DocumentFields extends Record<string, unknown> {
  title: string;
  content: string;
  // The JSON text of the list, so that two lists compare equal by text.
  tags: string;
}

export type ViewMode =
  | { mode: 'file' }
  | { mode: 'read' }
  | {
      mode: 'edit';
      source: { kind: 'existing'; format: ContentFormat; fields: DocumentFields; revision: number };
      versionId: string;
    };

const text = (value: unknown): string => (typeof value === 'string' ? value : '');
const textOrNull = (value: unknown): string | null => (typeof value === 'string' && value !== '' ? value : null);
const texts = (value: unknown): string[] => (Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : []);
const record = (value: unknown): Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : {};

function readGeneration(value: unknown): Generation | null {
  if (typeof value !== 'object' || value === null) return null;
  const g = record(value);
  return {
    status: text(g.status),
    finishedAt: textOrNull(g.finishedAt),
    partialTitle: text(g.partialTitle),
    partialMarkdown: text(g.partialMarkdown),
  };
}

// The `documents_read` answer ({document: {...}}, the web platform's answer unchanged) as a document,
// or null when it is not one (a revision that is not an integer of at least 1 counts as a failed load).
export function readLoadedDocument(answer: unknown): LoadedDocument | null {
  const a = record(record(answer).document);
  const revision = a.revision;
  if (typeof revision !== 'number' || !Number.isInteger(revision) || revision < 1) return null;
  if (typeof a.id !== 'string' || typeof a.versionId !== 'string') return null;
  const caps = record(a.capabilities);
  const roles = texts(a.sharedWithRoles);
  const users = texts(a.sharedWithUsers);
  return {
    id: a.id,
    versionId: a.versionId,
    revision,
    title: text(a.title),
    content: text(a.content),
    content_format: text(a.content_format),
    tags: texts(a.tags),
    fileType: textOrNull(a.fileType),
    capabilities: { canEdit: caps.canEdit === true, canShare: caps.canShare === true, canDelete: caps.canDelete === true },
    details: {
      updatedAt: textOrNull(a.updatedAt),
      // The creator's name, else their e-mail address.
      author: textOrNull(a.createdByName) ?? textOrNull(a.createdByEmail),
      isShared: roles.length > 0 || users.length > 0,
      sourceSessionId: textOrNull(a.sourceSessionId),
    },
    generation: readGeneration(a.generation),
    fileUrl: textOrNull(a.originalFileUrl),
    organizationId: textOrNull(a.organizationId),
    sharedWithRoles: roles,
    sharedWithUsers: users,
  };
}

// Whether an AI is still writing the document.
export function isBeingWritten(doc: Pick<LoadedDocument, 'generation'>): boolean {
  // The finishing time is set once the writing ends, whether it finished, stopped or failed.
  return doc.generation !== null && doc.generation.finishedAt === null;
}

export function tagsText(tags: readonly string[]): string {
  return JSON.stringify(tags);
}

export function tagsList(text: string): string[] {
  try {
    const parsed: unknown = JSON.parse(text);
    return texts(parsed);
  } catch {
    return [];
  }
}

export function viewMode(doc: LoadedDocument): ViewMode {
  const fileType = (doc.fileType ?? '').toLowerCase();
  if (fileType === 'pdf' || fileType === 'docx') return { mode: 'file' };
  const format = doc.content_format;
  if (!doc.capabilities.canEdit || (format !== 'html' && format !== 'markdown')) return { mode: 'read' };
  return {
    mode: 'edit',
    source: {
      kind: 'existing',
      format,
      fields: { title: doc.title, content: doc.content, tags: tagsText(doc.tags) },
      revision: doc.revision,
    },
    versionId: doc.versionId,
  };
}
