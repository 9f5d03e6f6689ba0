import { WifiOff } from 'lucide-react';
import { useEffect, useState } from 'react';
import { t } from '../../i18n';
import { retryNow, useReachability } from '../../state';

export { useReachability };

function useSecondsUntil(at: number | null): number | null {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (at === null) return;
    setNow(Date.now());
    const tick = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(tick);
  }, [at]);
  return at === null ? null : Math.max(0, Math.ceil((at - now) / 1000));
}

// The window's notice while a read of the hosted service is missing: what is wrong, when the next
// retry runs on its own, and the retry at once.
export function ServiceNotice() {
  const reach = useReachability();
  const seconds = useSecondsUntil(reach.nextRetryAt);
  if (reach.failed.length === 0) return null;
  return (
    <div
      role="status"
      data-service-notice=""
      data-missing={reach.failed.join(' ')}
      className="flex items-center gap-3 border-b border-[#fde68a] bg-[#fffbeb] px-4 py-2 text-sm text-[#78350f]"
    >
      <WifiOff aria-hidden="true" className="h-4 w-4 shrink-0" />
      <span data-service-notice-text="" className="flex-1">
        {t('errors.serviceUnreachable')}{' '}
        <span data-service-notice-next="">{reach.retrying ? t('errors.retrying') : seconds !== null ? t('errors.retryingIn', { seconds }) : ''}</span>
      </span>
      <button
        type="button"
        data-action="service-retry"
        disabled={reach.retrying}
        onClick={() => void retryNow()}
        className="rounded-md border border-[#d97706] px-3 py-1 font-medium hover:bg-[#fef3c7] disabled:opacity-60"
      >
        {t('common.retry')}
      </button>
    </div>
  );
}

// In the sidebar's place of the chat list when it could not be read.
export function ChatsNotLoaded() {
  return (
    <div data-unloaded="chats" className="px-3 py-2 text-sm text-[#78716c]">
      <p>{t('errors.chatsNotLoaded')}</p>
      <button type="button" data-action="chats-retry" onClick={() => void retryNow()} className="mt-1 text-[#b45309] hover:underline">
        {t('common.retry')}
      </button>
    </div>
  );
}
