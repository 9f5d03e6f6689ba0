// Reading and sharing one document through the web platform, without its view: the moves between
// documents read the next one before the view (and its editor) is loaded.
import { failureKind } from '../autosave/errors';
import { invoke } from '../../core';
import { requestOver, type DocumentsRequest } from './editSession';
import { readLoadedDocument, type LoadedDocument } from './loaded';
import { SHARED_ROLES } from './SharingControl';

export const defaultRequest: DocumentsRequest = requestOver(invoke);

export async function loadDocument(id: string, request: DocumentsRequest = defaultRequest): Promise<LoadedDocument | 'missing' | 'failed'> {
  try {
    const doc = readLoadedDocument(await request(`/api/knowledge/documents/${id}`));
    return doc ?? 'failed';
  } catch (reason) {
    return failureKind(reason) === 'not_found' ? 'missing' : 'failed';
  }
}

export async function shareDocument(id: string, shared: boolean): Promise<void> {
  const body = { sharedWithRoles: shared ? [...SHARED_ROLES] : [], sharedWithUsers: [] };
  await invoke('documents_share', { id, body });
}
