// The knowledge document as the views hold it: every record that arrives (a page or a live event) is
// read into this one shape, so the views never meet the two spellings of the content format or a
// missing list.

export type Role = 'owner' | 'admin' | 'member';
export const SHARED_ROLES: readonly Role[] = ['owner', 'admin', 'member'];

export interface KnowledgeDoc {
  id: string;
  versionId: string;
  title: string;
  content: string;
  contentPreview?: string;
  content_format?: string;
  tags: string[];
  sharedWithRoles: string[];
  sharedWithUsers: string[];
  organizationId?: string;
  createdAt?: string;
  updatedAt?: string;
  createdBy?: string;
  createdByEmail?: string;
  isOwner?: boolean;
  isShared: boolean;
  sourceSessionId?: string;
  // True until the document has been processed for search; a record without the flag is still pending.
  isStale: boolean;
  originalFileUrl?: string;
  fileType?: string;
  fileSizeBytes?: number;
  entityName: null;
  entityId: null;
  attribute: null;
}

type Raw = Record<string, unknown>;

const text = (v: unknown): string | undefined => (typeof v === 'string' ? v : undefined);
const texts = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : []);

export function normalizeDocument(input: unknown): KnowledgeDoc {
  const r = (input ?? {}) as Raw;
  const id = String(r.id ?? '');
  return {
    id,
    versionId: id,
    title: text(r.title) ?? '',
    content: text(r.content) ?? '',
    contentPreview: text(r.contentPreview),
    content_format: text(r.content_format) ?? text(r.contentFormat),
    tags: texts(r.tags),
    sharedWithRoles: texts(r.sharedWithRoles),
    sharedWithUsers: texts(r.sharedWithUsers),
    organizationId: text(r.organizationId),
    createdAt: text(r.createdAt),
    updatedAt: text(r.updatedAt),
    createdBy: text(r.createdBy),
    createdByEmail: text(r.createdByEmail),
    isOwner: typeof r.isOwner === 'boolean' ? r.isOwner : undefined,
    isShared: r.isShared === true,
    sourceSessionId: text(r.sourceSessionId),
    isStale: typeof r.isStale === 'boolean' ? r.isStale : true,
    originalFileUrl: text(r.originalFileUrl),
    fileType: text(r.fileType),
    fileSizeBytes: typeof r.fileSizeBytes === 'number' ? r.fileSizeBytes : undefined,
    entityName: null,
    entityId: null,
    attribute: null,
  };
}

// An uploaded PDF or Word file: its content is not edited, and it downloads only with its file.
export function isFileDocument(doc: Pick<KnowledgeDoc, 'fileType'>): boolean {
  const type = doc.fileType?.toLowerCase();
  return type === 'pdf' || type === 'docx';
}

// A prose document always downloads (as a PDF export).
export function isDownloadable(doc: Pick<KnowledgeDoc, 'fileType' | 'originalFileUrl'>): boolean {
  return !isFileDocument(doc) || Boolean(doc.originalFileUrl);
}

export function isSharedForDisplay(doc: Pick<KnowledgeDoc, 'sharedWithRoles' | 'sharedWithUsers'>): boolean {
  return doc.sharedWithRoles.length > 0 || doc.sharedWithUsers.length > 0;
}
