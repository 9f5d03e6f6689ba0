// Stand-in for the sign-out check's note-draft sweep, whose own work comes later; the draft and image
// counts of the check.
import { invoke } from '../../core/bridge';
import { keptFiles } from '../../editor/keptFiles';
import { getAuthState, registerSignOutCleanup } from '../authStore';

// Sends the unsent note drafts (draft sweep of the notes work); nothing to do until it arrives.
export async function sendUnsentDrafts(): Promise<void> {}

// The note drafts still kept on this machine.
export async function countUnsentDrafts(): Promise<number> {
  const drafts = await invoke<unknown[]>('note_draft_list');
  return Array.isArray(drafts) ? drafts.length : 0;
}

// Editor images that have not reached the server: the signed-in person's kept files that have not
// expired. Without a page database nothing is kept, which counts as none.
export async function countPendingImages(): Promise<number> {
  const store = keptFiles();
  const user = getAuthState().user;
  if (!store || !user) return 0;
  return store.countPending(user.id);
}

// Kept files belong to the person who kept them: the store is emptied when they sign out.
registerSignOutCleanup('kept image uploads', async () => {
  await keptFiles()?.clear();
});
