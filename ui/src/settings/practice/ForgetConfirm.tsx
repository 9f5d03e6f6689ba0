import { t } from '../../i18n';
import { Dialog } from '../../widgets';
import { shortLabel } from './connectionModel';
import type { SavedConnection } from '../../core';

export type Removal = { kind: 'one'; connection: SavedConnection } | { kind: 'all' };

// The question before saved connections are removed: one by its short label, or all that the person
// keeps here (settings entries are not removed) listed with their hosts. Escape and a click outside cancel.
export function ForgetConfirm({
  removal,
  connections,
  busy,
  onCancel,
  onConfirm,
}: {
  removal: Removal;
  connections: SavedConnection[];
  busy: boolean;
  onCancel: () => void;
  onConfirm: () => void;
}) {
  const removable = connections.filter((c) => !c.from_settings);
  const title =
    removal.kind === 'one'
      ? t('vireon.connections.forgetOneTitle', { name: shortLabel(removal.connection) })
      : t('vireon.connections.forgetAllTitle', { count: removable.length });
  return (
    <div className="fixed inset-0 z-[9500] flex items-center justify-center bg-black/30" onMouseDown={(e) => e.target === e.currentTarget && onCancel()}>
      <Dialog
        onClose={onCancel}
        role="alertdialog"
        aria-label={title}
        data-forget-confirm={removal.kind}
        className="w-[28rem] rounded-lg bg-white p-5 shadow-xl"
      >
        <h3 className="mb-2 font-semibold">{title}</h3>
        {removal.kind === 'all' && (
          <ul className="mb-2 list-disc pl-5 text-sm" data-forget-list="">
            {removable.map((c) => (
              <li key={c.id}>
                {shortLabel(c)} · {c.host}
              </li>
            ))}
          </ul>
        )}
        <p className="mb-4 text-sm text-gray-600">{t('vireon.connections.forgetExplain')}</p>
        <div className="flex justify-end gap-2">
          <button type="button" className="rounded-md border px-3 py-1.5" data-forget-cancel="" onClick={onCancel}>
            {t('common.cancel')}
          </button>
          <button type="button" className="rounded-md bg-red-600 px-3 py-1.5 text-white" data-forget-confirm-button="" disabled={busy} onClick={onConfirm}>
            {t('vireon.connections.forgetConfirm')}
          </button>
        </div>
      </Dialog>
    </div>
  );
}
