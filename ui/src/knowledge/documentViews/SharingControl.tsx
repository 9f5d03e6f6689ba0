// "Shared" or "Private", with a menu to choose. The choice shows at once; when it cannot be saved
// the control turns back and says so.
import { useState } from 'react';
import { showErrorToast } from '../../state';
import { t } from '../../i18n';
import { useMenuButton } from '../../widgets';

export const SHARED_ROLES = ['owner', 'admin', 'member'] as const;

export function SharingControl({
  shared,
  organizationName,
  share,
}: {
  shared: boolean;
  organizationName: string | null;
  share: (shared: boolean) => Promise<void>;
}) {
  const [value, setValue] = useState(shared);
  const menu = useMenuButton();
  const choose = (next: boolean) => {
    menu.close(true);
    if (next === value) return;
    setValue(next);
    share(next).catch(() => {
      setValue(!next);
      showErrorToast(t('documentPage.visibilityFailed'));
    });
  };
  return (
    <div data-sharing={value ? 'shared' : 'private'} className="relative text-xs">
      <button type="button" data-action="sharing" {...menu.openerProps} className="rounded border px-2 py-0.5">
        {value ? t('labels.shared') : t('labels.private')}
      </button>
      {menu.open ? (
        <div {...menu.menuProps} className="absolute z-10 mt-1 w-56 rounded border bg-white p-1 shadow">
          <button
            type="button"
            role="menuitem"
            data-choice="private"
            className="block w-full rounded p-2 text-left hover:bg-gray-100"
            onClick={() => choose(false)}
          >
            <span className="block font-medium">{t('labels.private')}</span>
            <span className="block text-gray-500">{t('labels.privateDescription')}</span>
          </button>
          <button
            type="button"
            role="menuitem"
            data-choice="shared"
            className="block w-full rounded p-2 text-left hover:bg-gray-100"
            onClick={() => choose(true)}
          >
            <span className="block font-medium">{t('labels.shared')}</span>
            <span className="block text-gray-500">
              {organizationName ? t('documentPage.everyoneIn', { organization: organizationName }) : t('labels.sharedDescription')}
            </span>
          </button>
        </div>
      ) : null}
    </div>
  );
}
