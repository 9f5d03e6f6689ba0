// Stand-ins for the sign-out check's note-draft sweep and image count, whose own work comes later.
import { invoke } from '../../core/bridge';

// Sends the unsent note drafts (draft sweep of the notes work); nothing to do until it arrives.
export async function sendUnsentDrafts(): Promise<void> {}

// The note drafts still kept on this machine.
export async function countUnsentDrafts(): Promise<number> {
  const drafts = await invoke<unknown[]>('note_draft_list');
  return Array.isArray(drafts) ? drafts.length : 0;
}

// Editor images still being uploaded: no image store exists yet, which counts as none.
export async function countPendingImages(): Promise<number> {
  return 0;
}
