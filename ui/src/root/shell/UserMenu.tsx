import { LogOut, Settings } from 'lucide-react';
import { useRef } from 'react';
import { t } from '../../i18n';
import { AnchoredMenu } from '../../widgets';
import { LanguageSwitcher } from './LanguageSwitcher';
import { initialsOf, nameOf } from './navItems';
import { useMenuButton } from '../../widgets';

export function UserMenu(props: { email: string | null; collapsed: boolean; onSettings: () => void; onLogout: () => void }) {
  const ref = useRef<HTMLDivElement>(null);
  const { open, close, openerProps, menuProps } = useMenuButton();
  return (
    <div ref={ref} className="relative border-t p-2">
      {open && (
        <AnchoredMenu
          anchor={ref}
          place="above"
          menuRef={menuProps.ref}
          id={menuProps.id}
          onKeyDown={menuProps.onKeyDown}
          role="menu"
          data-user-menu=""
          className="min-w-48 rounded-md border bg-white py-1 text-sm shadow-lg"
        >
          <div className="truncate px-3 py-2 text-gray-500">{props.email}</div>
          <button
            type="button"
            role="menuitem"
            data-action="settings"
            className="flex w-full items-center gap-2 px-3 py-2 text-left hover:bg-gray-100"
            onClick={() => {
              close(true);
              props.onSettings();
            }}
          >
            <Settings aria-hidden="true" className="h-4 w-4 text-gray-500" />
            {t('navigation.settings')}
          </button>
          <LanguageSwitcher onChosen={() => close(true)} />
          <button
            type="button"
            role="menuitem"
            data-action="logout"
            className="flex w-full items-center gap-2 px-3 py-2 text-left hover:bg-gray-100"
            onClick={() => {
              close();
              props.onLogout();
            }}
          >
            <LogOut aria-hidden="true" className="h-4 w-4 text-gray-500" />
            {t('navigation.logout')}
          </button>
        </AnchoredMenu>
      )}
      <button
        type="button"
        data-action="user-menu"
        {...openerProps}
        aria-label={props.collapsed ? (nameOf(props.email) ?? t('navigation.user')) : undefined}
        className="flex w-full items-center gap-2 rounded-md p-1 hover:bg-gray-100"
      >
        <span data-initials="" className="flex h-8 w-8 shrink-0 items-center justify-center rounded-full bg-stone-800 text-xs font-semibold text-white">
          {initialsOf(props.email)}
        </span>
        {!props.collapsed && <span className="truncate text-sm">{nameOf(props.email) ?? t('navigation.user')}</span>}
      </button>
    </div>
  );
}
