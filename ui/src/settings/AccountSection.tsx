import type { UserOrganization } from '../core';
import { invoke, shownName } from '../core';
import { t } from '../i18n';
import { ReadFailure } from '../widgets';
import { useCommand } from './useCommand';

// A role as the person reads it; a role without a text of its own is left out rather than shown raw.
function roleLabel(role: string | null | undefined): string {
  if (!role) return '';
  const key = `organizations.role.${role}`;
  const text = t(key);
  return text === key ? '' : text;
}

// The signed-in person, their organisations with their roles, and signing out. Signing out takes the
// shell's sign-out check (open notes saved, drafts sent, a warning about what would stay unsent).
export function AccountSection({ onSignOut, signingOut }: { onSignOut: () => void; signingOut: boolean }) {
  const session = useCommand(() => invoke<{ email?: string | null } | null>('auth_get_session'));
  const orgs = useCommand(() => invoke<UserOrganization[]>('list_user_organizations'));
  const email = session.kind === 'loaded' ? session.value?.email || '—' : session.kind === 'failed' ? '—' : '';
  const list = orgs.kind === 'loaded' ? (orgs.value ?? []) : [];
  return (
    <div data-section-body="account" className="flex flex-col gap-6">
      <div>
        <h3 className="mb-1 text-sm font-semibold">{t('settings.email')}</h3>
        <p className="text-sm text-gray-700" data-account-email="">
          {email}
        </p>
      </div>
      <div>
        <h3 className="mb-1 text-sm font-semibold">{t('settings.organizations')}</h3>
        {orgs.kind === 'loading' && (
          <div
            role="status"
            aria-busy="true"
            aria-label={t('organizations.loading')}
            data-account-orgs="loading"
            className="h-8 animate-pulse rounded bg-gray-100"
          />
        )}
        {orgs.kind === 'failed' && (
          <ReadFailure area="account-organizations" what={t('organizations.errorLoadingOrgs')} reason={orgs.reason} onRetry={orgs.retry} />
        )}
        {orgs.kind === 'loaded' && list.length === 0 ? (
          <p className="text-sm text-gray-700" data-account-orgs="none">
            —
          </p>
        ) : orgs.kind === 'loaded' ? (
          <ul className="text-sm" data-account-orgs="">
            {list.map((o) => (
              <li key={o.id} className="flex justify-between gap-4 border-b py-1.5" data-org={o.id}>
                <span>{shownName(o.name)}</span>
                <span className="text-gray-600">{roleLabel(o.role)}</span>
              </li>
            ))}
          </ul>
        ) : null}
      </div>
      <div>
        <button
          type="button"
          data-settings-sign-out=""
          className="rounded-md border border-red-200 px-3 py-1.5 text-sm text-red-700 hover:bg-red-50"
          disabled={signingOut}
          onClick={onSignOut}
        >
          {t('settings.signOut')}
        </button>
      </div>
    </div>
  );
}
