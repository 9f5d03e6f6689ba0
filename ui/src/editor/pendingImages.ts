// The sign-out check's count of editor images that have not reached the server.
import { keptFiles } from './keptFiles';
import { getAuthState, registerSignOutCleanup } from '../state';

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
