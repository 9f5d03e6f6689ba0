// The autosave port of one open document. Edits go to a private working version (an edit session)
// and never to the published one: the first update starts the session, every update then patches
// the working version. The engine keeps counting revisions from the published document while the
// server counts within the working version; the offset between the two is kept here.
import type { AutosavePort, SaveAnswer, UpdateRequest } from '../autosave/autosaver';
import { AutosaveError } from '../autosave/errors';
import { documentsRequest, type Invoke, type RequestOptions } from './transport';
import { tagsList, tagsText, type DocumentFields } from './loaded';

export type DocumentsRequest = <T = unknown>(path: string, options?: RequestOptions) => Promise<T>;

export interface EditSessionOptions {
  // The document's id; null for a new document until it is created.
  documentId: string | null;
  // The published version the editor opened; null for a new document.
  base: { versionId: string; revision: number } | null;
  // For a new document: the id drawn when the editor opened, and the active organisation.
  newId?: string;
  organizationId?: () => string | null;
  request?: DocumentsRequest;
  // The new document now exists under this id.
  onCreated?: (id: string) => void;
}

interface VersionAnswer {
  versionId?: unknown;
  revision?: unknown;
  updatedAt?: unknown;
  title?: unknown;
  content?: unknown;
  tags?: unknown;
}

function sessionFailure(message: string): AutosaveError {
  return new AutosaveError('refused', `document-save-client: ${message}`);
}

const integer = (value: unknown): number | null => (typeof value === 'number' && Number.isInteger(value) ? value : null);
const textOf = (value: unknown): string | null => (typeof value === 'string' && value !== '' ? value : null);

export function requestOver(call: Invoke): DocumentsRequest {
  return (path, options) => documentsRequest(path, options, call);
}

export class DocumentEditSession implements AutosavePort<DocumentFields> {
  private documentId: string | null;
  private readonly base: { versionId: string; revision: number } | null;
  private workingVersionId: string | null = null;
  private offset = 0;
  private lastUpdatedAt: string | null = null;
  private readonly request: DocumentsRequest;

  constructor(private readonly options: EditSessionOptions) {
    this.documentId = options.documentId;
    this.base = options.base;
    this.request = options.request ?? ((path, init) => documentsRequest(path, init));
  }

  get id(): string | null {
    return this.documentId;
  }

  // Only a new document is created; an existing one has no create.
  get create(): AutosavePort<DocumentFields>['create'] {
    return this.documentId === null ? (fields) => this.createDocument(fields) : undefined;
  }

  private editPath(): string {
    return `/api/knowledge/documents/${this.documentId}/edit`;
  }

  private async createDocument(fields: DocumentFields): Promise<SaveAnswer> {
    const id = this.options.newId;
    if (!id) throw sessionFailure('a save before the document exists');
    const answer = await this.request<{ document?: VersionAnswer & { id?: unknown }; alreadyCreated?: unknown } | null>('/api/knowledge/documents', {
      method: 'POST',
      body: {
        document_id: id,
        title: fields.title,
        content: fields.content,
        tags: tagsList(fields.tags),
        content_format: 'html',
        is_shared: false,
        organization_id: this.options.organizationId?.() ?? null,
      },
    });
    const doc = answer?.document;
    const versionId = textOf(doc?.versionId);
    if (!doc || !versionId) throw new AutosaveError('server', 'document-save-client: the create answered no version');
    this.documentId = textOf(doc.id) ?? id;
    this.workingVersionId = versionId;
    this.offset = 0;
    this.lastUpdatedAt = textOf(doc.updatedAt) ?? this.lastUpdatedAt;
    this.options.onCreated?.(this.documentId);
    // An earlier attempt with the same id had landed: its fields may be older, so they are written
    // again at once against the created document's first revision.
    if (answer?.alreadyCreated === true) return this.patch(fields, 1);
    return { revision: 1, updatedAt: this.lastUpdatedAt ?? new Date().toISOString() };
  }

  private async start(expectedRevision: number): Promise<void> {
    if (!this.base) throw sessionFailure('a save before the document exists');
    const answer = await this.request<VersionAnswer | null>(this.editPath(), {
      method: 'POST',
      body: { expectedVersionId: this.base.versionId, expectedRevision },
    });
    const versionId = textOf(answer?.versionId);
    const revision = integer(answer?.revision);
    if (!versionId || revision === null) throw new AutosaveError('server', 'document-save-client: the session start answered no version');
    this.workingVersionId = versionId;
    this.offset = expectedRevision - revision;
    this.lastUpdatedAt = textOf(answer?.updatedAt) ?? this.lastUpdatedAt;
  }

  async update(request: UpdateRequest<DocumentFields>): Promise<SaveAnswer> {
    if (this.documentId === null) throw sessionFailure('a save before the document exists');
    if (this.workingVersionId === null) await this.start(request.expectedRevision);
    return this.patch(request.fields, request.expectedRevision - this.offset);
  }

  // One PATCH of the working version; expectedRevision is counted within the working version.
  private async patch(fields: Partial<DocumentFields>, expectedRevision: number): Promise<SaveAnswer> {
    const body: Record<string, unknown> = { versionId: this.workingVersionId, expectedRevision };
    if (fields.title !== undefined) body.title = fields.title;
    if (fields.content !== undefined) body.content = fields.content;
    if (fields.tags !== undefined) body.tags = tagsList(fields.tags);
    const answer = await this.request<VersionAnswer | null>(this.editPath(), { method: 'PATCH', body });
    const revision = integer(answer?.revision);
    if (revision === null) throw new AutosaveError('server', 'document-save-client: the save answered no revision');
    const updatedAt = textOf(answer?.updatedAt) ?? this.lastUpdatedAt;
    if (!updatedAt) throw sessionFailure('the server answered no time for this version');
    this.lastUpdatedAt = updatedAt;
    return { revision: revision + this.offset, updatedAt };
  }

  async get(): Promise<(DocumentFields & SaveAnswer) | null> {
    if (this.documentId === null || this.workingVersionId === null) return null;
    const answer = await this.request<VersionAnswer | null>(`${this.editPath()}?versionId=${this.workingVersionId}`);
    if (!answer) return null;
    const revision = integer(answer.revision);
    if (revision === null) throw new AutosaveError('server', 'document-save-client: the version answered no revision');
    const updatedAt = textOf(answer.updatedAt) ?? this.lastUpdatedAt;
    if (!updatedAt) throw sessionFailure('the server answered no time for this version');
    this.lastUpdatedAt = updatedAt;
    return {
      title: typeof answer.title === 'string' ? answer.title : '',
      content: typeof answer.content === 'string' ? answer.content : '',
      tags: tagsText(Array.isArray(answer.tags) ? answer.tags.filter((t): t is string => typeof t === 'string') : []),
      revision: revision + this.offset,
      updatedAt,
    };
  }
}
