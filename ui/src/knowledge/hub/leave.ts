// Leaving a place where a note is open in the side panel: the note is released through its close
// guard first (flushed, and clean afterwards), so unsaved text never disappears with the panel.
import { dockedItem } from '../../hubItems';
import type { EditorRegistry } from '../../hubItems';
import { refuseMove } from '../../hubItems';

// True when the navigation may go ahead. `keep` names an item that stays open (opening the docked
// note again closes nothing).
export async function releaseDockedNote(registry: EditorRegistry, search: string, keep?: string): Promise<boolean> {
  const docked = dockedItem(search);
  if (docked?.kind !== 'note' || docked.id === keep) return true;
  try {
    await registry.release(docked.id);
    return true;
  } catch (reason) {
    refuseMove(docked.id, reason);
    return false;
  }
}
