import { invoke } from '../core';
import { t } from '../i18n';
import { ReadFailure } from '../widgets';
import { useCommand, type Read } from './useCommand';

export const USAGE_CAP = 1000;

// "1000+" once the read reaches the cap; "—" when the read failed.
export function usageFigure(count: number | null): string {
  if (count === null) return '—';
  return count >= USAGE_CAP ? `${USAGE_CAP}+` : String(count);
}

function countOf(read: Read<unknown[]>): number | null | undefined {
  if (read.kind === 'loading') return undefined;
  return read.kind === 'loaded' && Array.isArray(read.value) ? read.value.length : null;
}

function Figure({ label, count, id }: { label: string; count: number | null | undefined; id: string }) {
  return (
    <div className="rounded-lg border p-4" data-usage={id}>
      <p className="text-sm text-gray-500">{label}</p>
      {count === undefined ? (
        <div
          role="status"
          aria-busy="true"
          aria-label={t('states.loading')}
          data-usage-loading=""
          className="mt-1 h-8 w-16 animate-pulse rounded bg-gray-100"
        />
      ) : (
        <p className="text-2xl font-semibold" data-usage-figure="">
          {count === null ? t('errors.countUnknown') : usageFigure(count)}
        </p>
      )}
    </div>
  );
}

export function UsageSection() {
  const sessions = useCommand(() => invoke<unknown[]>('list_sessions', { organizationId: null, limit: USAGE_CAP, offset: 0 }));
  const orgs = useCommand(() => invoke<unknown[]>('list_user_organizations'));
  return (
    <div data-section-body="usage" className="flex flex-col gap-4">
      <div className="grid grid-cols-2 gap-4">
        <Figure id="sessions" label={t('settings.usageSessions')} count={countOf(sessions)} />
        <Figure id="orgs" label={t('settings.usageOrgs')} count={countOf(orgs)} />
      </div>
      {(sessions.kind === 'failed' || orgs.kind === 'failed') && (
        <ReadFailure
          area="usage"
          what={t('settings.usageNotLoaded')}
          reason={sessions.kind === 'failed' ? sessions.reason : orgs.kind === 'failed' ? orgs.reason : null}
          onRetry={() => {
            if (sessions.kind === 'failed') sessions.retry();
            if (orgs.kind === 'failed') orgs.retry();
          }}
        />
      )}
      <p className="text-sm text-gray-500">{t('settings.usageNote')}</p>
    </div>
  );
}
