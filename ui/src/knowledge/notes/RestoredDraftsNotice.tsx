// The notice at the top of the notes list after the sign-in sweep sent unsent changes or found notes
// changed elsewhere meanwhile; the latter opens the first such note for the person to choose.
import { t } from '../../i18n';
import type { SweepResult } from './sweep';

export interface RestoredDraftsNoticeProps {
  result: SweepResult | null;
  onOpen: (noteId: string) => void;
  onDismiss: () => void;
}

export function RestoredDraftsNotice({ result, onOpen, onDismiss }: RestoredDraftsNoticeProps) {
  if (!result || (result.sent.length === 0 && result.conflicts.length === 0)) return null;
  const sent = result.sent.length;
  const conflicts = result.conflicts.length;
  return (
    <div role="status" data-restored-drafts="" className="m-2 rounded-md border border-amber-200 bg-amber-50 p-2 text-sm">
      <div className="flex items-start gap-2">
        <div className="flex-1">
          {sent > 0 && <p data-restored-sent={sent}>{sent === 1 ? t('notes.unsent.restoredOne') : t('notes.unsent.restoredMany', { count: sent })}</p>}
          {conflicts > 0 && (
            <button
              type="button"
              data-restored-conflicts={conflicts}
              className="text-left text-amber-800 underline"
              onClick={() => onOpen(result.conflicts[0])}
            >
              {conflicts === 1 ? t('notes.unsent.conflictOne') : t('notes.unsent.conflictMany', { count: conflicts })}
            </button>
          )}
        </div>
        <button type="button" aria-label={t('notes.unsent.dismiss')} className="px-1 text-gray-500" onClick={onDismiss}>
          ×
        </button>
      </div>
    </div>
  );
}
