import { useCallback, useRef, useState } from 'react';
import { t } from '../i18n/texts';
import { LanguageSwitcher } from './LanguageSwitcher';
import { initialsOf, nameOf } from './navItems';
import { useOutsideClose } from './useOutsideClose';

export function UserMenu(props: { email: string | null; collapsed: boolean; onSettings: () => void; onLogout: () => void }) {
  const [open, setOpen] = useState(false);
  const ref = useRef<HTMLDivElement>(null);
  const close = useCallback(() => setOpen(false), []);
  useOutsideClose(ref, open, close);
  return (
    <div ref={ref} className="relative border-t p-2">
      {open && (
        <div role="menu" data-user-menu="" className="absolute bottom-full left-2 right-2 mb-1 min-w-48 rounded-md border bg-white py-1 text-sm shadow-lg">
          <div className="truncate px-3 py-2 text-gray-500">{props.email}</div>
          <button type="button" className="block w-full px-3 py-2 text-left hover:bg-gray-100" onClick={() => { close(); props.onSettings(); }}>
            {t('navigation.settings')}
          </button>
          <LanguageSwitcher onChosen={close} />
          <button type="button" data-action="logout" className="block w-full px-3 py-2 text-left hover:bg-gray-100" onClick={() => { close(); props.onLogout(); }}>
            {t('navigation.logout')}
          </button>
        </div>
      )}
      <button type="button" data-action="user-menu" className="flex w-full items-center gap-2 rounded-md p-1 hover:bg-gray-100" onClick={() => setOpen((o) => !o)}>
        <span data-initials="" className="flex h-8 w-8 shrink-0 items-center justify-center rounded-full bg-stone-800 text-xs font-semibold text-white">
          {initialsOf(props.email)}
        </span>
        {!props.collapsed && <span className="truncate text-sm">{nameOf(props.email) ?? t('navigation.user')}</span>}
      </button>
    </div>
  );
}
