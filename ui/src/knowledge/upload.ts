// The checks and the sending of the upload dialog, apart from its view.
import { errorText, invoke as bridgeInvoke, readErrorBody } from '../core';
import { uploadKnowledgeFile, type UploadResponse } from '../files';
import { t } from '../i18n';
import type { KnowledgeDoc } from './documents';
import { readPage, type Invoke } from './store';

export const MAX_UPLOAD_BYTES = 10 * 1024 * 1024;
export const PDF_TYPE = 'application/pdf';
export const DOCX_TYPE = 'application/vnd.openxmlformats-officedocument.wordprocessingml.document';

export type UploadStatus = 'pending' | 'uploading' | 'processing' | 'completed' | 'error';

export interface UploadItem {
  id: string;
  file: File;
  status: UploadStatus;
  progress: number;
  error?: string;
  // The file went out but no complete answer came (none, or one that broke off): it may be stored, so
  // it is looked for before it is sent again.
  unconfirmed?: boolean;
}

// The words in the native error of an upload whose file went out whole but whose answer never came
// whole (none at all, or an accepting answer cut or trickling in its body).
export const NOT_CONFIRMED_PREFIX = 'Upload not confirmed';

// What the item shows of a failed send: the message of the native error body, else the text.
function shownError(reason: unknown): string {
  return readErrorBody(reason)?.message || errorText(reason);
}

// How long after an unconfirmed upload a matching new document counts as that upload's.
export const RECENT_UPLOAD_MS = 15 * 60 * 1000;

// The id of a document the file's unconfirmed upload made: of that name (the web platform may drop
// the extension) and size, created in the last minutes by `me`; null when there is none.
export function uploadedMatch(documents: readonly KnowledgeDoc[], file: Pick<File, 'name' | 'size'>, me: string | null, now: number): string | null {
  const names = new Set([file.name, file.name.replace(/\.[^.]*$/, '')]);
  const found = documents.find((doc) => {
    if (!names.has(doc.title) || doc.fileSizeBytes !== file.size) return false;
    const mine = doc.createdBy !== undefined ? me !== null && doc.createdBy === me : doc.isOwner === true;
    if (!mine) return false;
    const created = doc.createdAt ? Date.parse(doc.createdAt) : NaN;
    return Number.isFinite(created) && now - created <= RECENT_UPLOAD_MS && created - now <= RECENT_UPLOAD_MS;
  });
  return found?.id ?? null;
}

// Looks for the document an unconfirmed upload of `file` made; its id or null.
export type FindUploaded = (file: File, organizationId: string) => Promise<string | null>;

// Looks in the newest page of the person's own documents (newest first), where a just-made one stands.
export function findInOwnDocuments(me: () => string | null, invoke: Invoke = bridgeInvoke): FindUploaded {
  return async (file, organizationId) => {
    const page = await readPage(invoke, organizationId, 'mine', null, '');
    return uploadedMatch(page.documents, file, me(), Date.now());
  };
}

// The reason a file is refused, or null when it may be listed.
export function refusal(file: Pick<File, 'name' | 'type' | 'size'>): string | null {
  const name = file.name.toLowerCase();
  const typed = (name.endsWith('.pdf') && file.type === PDF_TYPE) || (name.endsWith('.docx') && file.type === DOCX_TYPE);
  if (!typed) return t('knowledge.upload.invalidFileType');
  if (file.size > MAX_UPLOAD_BYTES) return t('knowledge.upload.fileTooLarge');
  return null;
}

export const newItem = (file: File): UploadItem => ({
  id: `${Date.now()}-${Math.random().toString(36).slice(2, 9)}`,
  file,
  status: 'pending',
  progress: 0,
});

// The list with the added items; one of the same name and size as an unconfirmed item is that item again.
export function withAgain(list: readonly UploadItem[], added: readonly UploadItem[]): UploadItem[] {
  const next = [...list];
  for (const item of added) {
    const at = next.findIndex((i) => i.unconfirmed && i.status === 'error' && i.file.name === item.file.name && i.file.size === item.file.size);
    if (at >= 0) next[at] = { ...next[at], file: item.file, status: 'pending', error: undefined };
    else next.push(item);
  }
  return next;
}

// The MIME type of a dropped path, from its extension.
export function typeOfPath(path: string): string {
  const lower = path.toLowerCase();
  if (lower.endsWith('.pdf')) return PDF_TYPE;
  if (lower.endsWith('.docx')) return DOCX_TYPE;
  return 'application/octet-stream';
}

// The found document's id; a failed look counts as not found, so the file is sent (or stays unconfirmed).
async function lookFor(find: FindUploaded, file: File, organizationId: string): Promise<string | null> {
  try {
    return await find(file, organizationId);
  } catch {
    return null;
  }
}

// Sends the pending items one after another; `update` reports each change; the new documents' ids. An
// item whose earlier upload was not confirmed is looked for first and counts as uploaded when found;
// an upload that ends unconfirmed is looked for at once, and otherwise stays marked for its retry.
export async function sendAll(
  items: readonly UploadItem[],
  organizationId: string,
  update: (id: string, patch: Partial<UploadItem>) => void,
  send: typeof uploadKnowledgeFile = uploadKnowledgeFile,
  find: FindUploaded = async () => null,
): Promise<{ uploaded: string[]; failed: number }> {
  const uploaded: string[] = [];
  let failed = 0;
  const done = (item: UploadItem, id: string | undefined) => {
    update(item.id, { status: 'completed', progress: 100, error: undefined, unconfirmed: false });
    if (id) uploaded.push(id);
  };
  for (const item of items) {
    if (item.status !== 'pending') continue;
    update(item.id, { status: 'uploading', progress: 0 });
    if (item.unconfirmed) {
      const earlier = await lookFor(find, item.file, organizationId);
      if (earlier) {
        done(item, earlier);
        continue;
      }
    }
    let answer: UploadResponse | null = null;
    let error: string | undefined;
    try {
      answer = await send(item.file, item.file.name, item.file.type, organizationId);
    } catch (reason) {
      error = shownError(reason) || t('knowledge.upload.uploadFailed');
    }
    if (answer?.success) {
      done(item, answer.document?.id);
      continue;
    }
    const unconfirmed = error?.includes(NOT_CONFIRMED_PREFIX) === true;
    if (unconfirmed) {
      const stored = await lookFor(find, item.file, organizationId);
      if (stored) {
        done(item, stored);
        continue;
      }
    }
    failed += 1;
    // Once not confirmed, always looked for: the earlier upload may still land after a later failure.
    update(item.id, {
      status: 'error',
      error: error ?? answer?.error ?? t('knowledge.upload.uploadFailed'),
      unconfirmed: unconfirmed || item.unconfirmed === true,
    });
  }
  return { uploaded, failed };
}
