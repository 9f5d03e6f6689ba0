// The sharing choice of the share and edit dialogs: "shared" stands for every role of the
// organisation, "private" for none; named people come on top.
import { invoke } from '../core';
import { SHARED_ROLES, type KnowledgeDoc } from './documents';

export interface SharingChoice {
  shared: boolean;
  users: string[];
}

export interface ShareablePerson {
  userId: string;
  email: string;
  role: string;
}

export const choiceOf = (doc: Pick<KnowledgeDoc, 'sharedWithRoles' | 'sharedWithUsers'>): SharingChoice => ({
  shared: doc.sharedWithRoles.length > 0,
  users: [...doc.sharedWithUsers],
});

const sorted = (list: readonly string[]) => [...list].sort().join('\n');

// The same people in another order are no change.
export function choiceDiffers(a: SharingChoice, b: SharingChoice): boolean {
  return a.shared !== b.shared || sorted(a.users) !== sorted(b.users);
}

export function saveSharing(documentId: string, choice: SharingChoice): Promise<unknown> {
  return invoke('knowledge_update_sharing', {
    documentId,
    sharedWithRoles: choice.shared ? [...SHARED_ROLES] : [],
    sharedWithUsers: choice.users,
  });
}

export const fetchShareablePeople = (documentId: string) => invoke<ShareablePerson[]>('knowledge_get_shareable_users', { documentId });
