// The check before a note or document leaves the editor it is open in.
import { showErrorToast } from '../state';
import { errorText } from '../core';
import { logger, shortId } from '../core';
import { t } from '../i18n';
import type { EditorRegistry } from './editors';

export const MOVE_REFUSED_LOG = '[NOTE-DOCK] move refused';

// Whether the item could be saved before it moves: something must hold it, and every editor of it
// must be clean once flushed.
export async function moveCheck(registry: EditorRegistry, id: string): Promise<boolean> {
  if (!registry.hasHolder(id)) {
    refuseMove(id, 'no editor holds it');
    return false;
  }
  try {
    await registry.release(id);
    return true;
  } catch (reason) {
    refuseMove(id, errorText(reason));
    return false;
  }
}

export function refuseMove(id: string, why: string, kind: 'note' | 'document' = 'note'): void {
  logger.warn(`${MOVE_REFUSED_LOG}: ${why}`, { id: shortId(id) });
  showErrorToast(t(kind === 'note' ? 'notes.unsavedStays' : 'documentPage.unsavedStays'));
}
