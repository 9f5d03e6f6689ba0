// The check before a note or document leaves the editor it is open in.
import { showErrorToast } from '../state';
import { errorText } from '../core';
import { logger, shortId } from '../core';
import { t } from '../i18n';
import { DockReleaseError, type EditorRegistry } from './editors';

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
    refuseMove(id, reason);
    return false;
  }
}

// Tells the person why the item stays open: a text too long to save is named as such, anything else
// asks to check the connection. The toast stands at the bottom, off the item's title.
export function refuseMove(id: string, reason: unknown, kind: 'note' | 'document' = 'note'): void {
  logger.warn(`${MOVE_REFUSED_LOG}: ${typeof reason === 'string' ? reason : errorText(reason)}`, { id: shortId(id) });
  const tooLong = reason instanceof DockReleaseError && reason.tooLong;
  const text = kind === 'note' ? (tooLong ? 'notes.tooLongStays' : 'notes.unsavedStays') : tooLong ? 'documentPage.tooLongStays' : 'documentPage.unsavedStays';
  showErrorToast(t(text), 'bottom');
}
