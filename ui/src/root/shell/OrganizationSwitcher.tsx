import { Check } from 'lucide-react';
import { useRef } from 'react';
import { shownName } from '../../core';
import { t } from '../../i18n';
import type { UserOrganization } from '../../state';
import type { PendingInvite } from '../../organizations';
import { AnchoredMenu } from '../../widgets';
import { useMenuButton } from '../../widgets';

const initial = (name: string | undefined) => (name || '?').charAt(0).toUpperCase();

// The text before and after `part` in `text` (all of it before when `part` is not in it).
function splitAround(text: string, part: string): [string, string] {
  const at = text.indexOf(part);
  return at < 0 ? [text, ''] : [text.slice(0, at), text.slice(at + part.length)];
}

export function OrganizationSwitcher(props: {
  organizations: UserOrganization[];
  active: UserOrganization | null;
  invites: PendingInvite[];
  collapsed: boolean;
  onChoose: (id: string) => void;
  onOpenOrganizations: () => void;
  // The organisations could not be read: none are known, which is not the same as none.
  failed?: boolean;
  onRetry?: () => void;
  // The organisations are still being read.
  loading?: boolean;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const { open, close, openerProps, menuProps } = useMenuButton();

  if (props.organizations.length === 0 && props.failed) {
    return (
      <div data-unloaded="organizations" className="px-3 py-2 text-sm text-[#78716c]">
        <p>{t('organizations.errorLoadingOrgs')}</p>
        <button type="button" data-action="organizations-retry" onClick={props.onRetry} className="mt-1 text-[#b45309] hover:underline">
          {t('common.retry')}
        </button>
      </div>
    );
  }
  if (props.organizations.length === 0 && props.loading) {
    return (
      <div role="status" aria-busy="true" aria-label={t('organizations.loading')} data-orgs-loading="" className="px-2 py-1">
        <div className="h-8 animate-pulse rounded-md bg-gray-100" />
      </div>
    );
  }
  if (props.organizations.length === 0) {
    return (
      <div className="px-2 py-1">
        <button
          type="button"
          data-action="create-organization"
          className="w-full rounded-md px-2 py-1.5 text-left text-sm hover:bg-gray-100"
          onClick={props.onOpenOrganizations}
        >
          {t('organizations.create')}
        </button>
      </div>
    );
  }
  // Names as they are shown (core's shownName).
  const name = props.active ? shownName(props.active.name) : undefined;
  // The accessible name comes from the content: the label's prefix and the invitations are read but not
  // shown, and the name is the visible text itself, so the two never disagree.
  const label = t('organizations.switcherLabel', { name: name ?? t('organizations.switcherNone') });
  const [prefix, suffix] = splitAround(label, name ?? t('organizations.switcherNone'));
  const invites = props.invites.length > 0 ? ` · ${t('organizations.pendingInvitesHeading')} (${props.invites.length})` : '';
  return (
    <div ref={ref} className="relative px-2 py-1">
      <button type="button" data-org-switcher="" {...openerProps} className="flex w-full items-center gap-2 rounded-md px-2 py-1.5 hover:bg-gray-100">
        <span aria-hidden="true" className="relative flex h-6 w-6 shrink-0 items-center justify-center rounded bg-stone-200 text-xs font-semibold">
          {initial(name)}
          {props.invites.length > 0 && <span className="absolute -right-0.5 -top-0.5 h-2 w-2 rounded-full bg-red-600" />}
        </span>
        <span className="sr-only">{prefix}</span>
        <span data-active-org="" className={props.collapsed ? 'sr-only' : 'truncate text-sm font-medium'}>
          {name ?? t('organizations.switcherNone')}
        </span>
        <span className="sr-only">{suffix + invites}</span>
      </button>
      {open && (
        <AnchoredMenu
          anchor={ref}
          place="below"
          menuRef={menuProps.ref}
          id={menuProps.id}
          onKeyDown={menuProps.onKeyDown}
          role="menu"
          label={t('organizations.title')}
          data-org-list=""
          className="min-w-56 rounded-md border bg-white py-1 text-sm shadow-lg"
        >
          {props.invites.map((invite) => (
            <button
              key={invite.id}
              type="button"
              role="menuitem"
              className="flex w-full items-center gap-2 px-3 py-1.5 text-left hover:bg-gray-100"
              onClick={() => {
                close(true);
                props.onOpenOrganizations();
              }}
            >
              <span>{initial(shownName(invite.organization_name))}</span>
              <span className="flex-1 truncate">{shownName(invite.organization_name)}</span>
              <span className="text-xs text-red-700">{t('organizations.pendingInviteTag')}</span>
            </button>
          ))}
          {props.invites.length > 0 && <hr className="my-1" />}
          {props.organizations.map((org) => (
            <button
              key={org.id}
              type="button"
              role="menuitemradio"
              aria-checked={org.id === props.active?.id}
              data-org-id={org.id}
              className="flex w-full items-center gap-2 px-3 py-1.5 text-left hover:bg-gray-100"
              onClick={() => {
                close(true);
                props.onChoose(org.id);
              }}
            >
              <span>{initial(shownName(org.name))}</span>
              <span className="flex-1 truncate">{shownName(org.name)}</span>
              {org.is_personal === true && <span className="text-xs text-gray-600">{t('organizations.personal')}</span>}
              {org.id === props.active?.id && <Check aria-hidden="true" className="h-4 w-4" />}
            </button>
          ))}
        </AnchoredMenu>
      )}
    </div>
  );
}
