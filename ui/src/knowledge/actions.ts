// The commands the knowledge views run on single documents, and the links they copy.
import { invoke } from '../core';
import { downloadDocumentWithToasts } from '../files';
import type { KnowledgeDoc } from './documents';

export interface Rights {
  canEdit: boolean;
  canShare: boolean;
  canDelete: boolean;
}

export const NO_RIGHTS: Rights = { canEdit: false, canShare: false, canDelete: false };

export function readRights(answer: unknown): Rights | null {
  if (!answer || typeof answer !== 'object') return null;
  const a = answer as Record<string, unknown>;
  return { canEdit: a.can_edit === true, canShare: a.can_share === true, canDelete: a.can_delete === true };
}

export const fetchRights = (id: string) => invoke<unknown>('documents_capabilities', { id });
export const renameDocument = (id: string, title: string) => invoke('documents_rename', { id, title });
export const deleteDocument = (id: string) => invoke('documents_delete', { id });

async function webOrigin(): Promise<URL> {
  const info = await invoke<{ webUrl?: string | null }>('environment_info');
  if (!info?.webUrl) throw new Error('environment_info named no web address');
  return new URL(info.webUrl);
}

// The document's own page, as the menus copy it.
export async function documentPageLink(id: string): Promise<string> {
  return `${(await webOrigin()).origin}/documents/${id}`;
}

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;

// The knowledge page opened on the document, as the document dialog copies it.
export async function knowledgeDocLink(id: string): Promise<string> {
  const base = await webOrigin();
  if (base.protocol !== 'http:' && base.protocol !== 'https:') throw new Error(`the web address uses ${base.protocol}`);
  const lower = id.toLowerCase();
  if (!UUID.test(lower)) throw new Error(`the document id ${id} is not a UUID`);
  return `${base.origin}/knowledge?doc=${encodeURIComponent(lower)}`;
}

// The shell has no clipboard command of its own; the page's clipboard does the same work.
export function writeClipboard(text: string): Promise<void> {
  return navigator.clipboard.writeText(text);
}

// The document download of the knowledge views: the uploaded file, or a prose document exported as a
// PDF, saved to the download folder, with its toasts.
export function downloadDocument(doc: Pick<KnowledgeDoc, 'id'>): Promise<void> {
  return downloadDocumentWithToasts(doc.id);
}

// One rights request shared by the pointer, the focus and an opening, until an opening takes it.
export class RightsRequest {
  private pending: Promise<Rights> | null = null;
  constructor(
    private readonly ask: () => Promise<unknown>,
    private readonly warn: (why: string) => void,
  ) {}

  prefetch(): Promise<Rights> {
    if (!this.pending) {
      this.pending = this.ask().then(
        (answer) => {
          const rights = readRights(answer);
          if (!rights) this.warn('unreadable');
          return rights ?? NO_RIGHTS;
        },
        (reason) => {
          this.warn(String(reason));
          return NO_RIGHTS;
        },
      );
    }
    return this.pending;
  }

  // For an opening: the shared request, after which the next opening asks again.
  take(): Promise<Rights> {
    const p = this.prefetch();
    this.pending = null;
    return p;
  }
}
