// A read that failed, as a view shows it: what could not be loaded in the person's words, why when the
// service did not answer (else the failure's own text beside it), and the retry.
import { errorText, isUnreachable, readErrorBody } from '../core';
import { t } from '../i18n';

export function failureDetail(reason: unknown): string {
  const body = readErrorBody(reason);
  if (body) return body.message;
  return reason === null || reason === undefined ? '' : errorText(reason);
}

export function ReadFailure({ what, reason, onRetry, area }: { what: string; reason: unknown; onRetry?: () => void; area: string }) {
  const unreachable = isUnreachable(reason);
  const detail = unreachable ? t('states.unreachableHint') : failureDetail(reason);
  return (
    <div
      role="alert"
      data-read-failure={area}
      data-unreachable={unreachable ? '' : undefined}
      className="flex flex-col items-start gap-2 rounded-md bg-red-50 px-4 py-3 text-red-800"
    >
      <p className="font-medium" data-read-failure-text="">
        {what}
      </p>
      {detail && (
        <p className="text-sm text-red-700" data-read-failure-detail="">
          {detail}
        </p>
      )}
      {onRetry && (
        <button
          type="button"
          data-action="read-retry"
          onClick={onRetry}
          className="rounded-md border border-red-300 bg-white px-3 py-1 text-sm font-medium hover:bg-red-100"
        >
          {t('common.retry')}
        </button>
      )}
    </div>
  );
}
