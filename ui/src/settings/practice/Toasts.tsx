import { useEffect, useRef } from 'react';
import { t } from '../../i18n';

export const TOAST_MS = 6000;

export interface ToastItem {
  id: string;
  text: string;
  tone: 'neutral' | 'ok' | 'bad';
  onDismiss: () => void;
  // What the six seconds do; dismissing when not given.
  onExpire?: () => void;
}

// One small toast: it goes after six seconds, or when dismissed. `stamp` restarts the six seconds when
// the same toast shows a new text.
function Toast({ item, stamp }: { item: ToastItem; stamp: string }) {
  const expire = useRef(item.onExpire ?? item.onDismiss);
  expire.current = item.onExpire ?? item.onDismiss;
  useEffect(() => {
    const timer = window.setTimeout(() => expire.current(), TOAST_MS);
    return () => window.clearTimeout(timer);
  }, [stamp]);
  const tone = item.tone === 'ok' ? 'border-green-300 bg-green-50' : item.tone === 'bad' ? 'border-red-300 bg-red-50' : 'border-gray-200 bg-white';
  return (
    <div role="status" data-toast={item.id} className={`flex items-start gap-2 rounded-md border px-3 py-2 text-sm shadow ${tone}`}>
      <span className="flex-1" data-toast-text="">
        {item.text}
      </span>
      <button type="button" aria-label={t('common.close')} data-toast-close="" className="text-gray-500 hover:text-gray-800" onClick={item.onDismiss}>
        ×
      </button>
    </div>
  );
}

// The toasts sit in the page's flow below its last controls, never over them: a person reading one can
// still reach every button of the page.
export function Toasts({ items }: { items: ToastItem[] }) {
  if (items.length === 0) return null;
  return (
    <div data-toasts="" className="ml-auto flex w-80 max-w-full flex-col gap-2">
      {items.map((item) => (
        <Toast key={item.id} item={item} stamp={item.text} />
      ))}
    </div>
  );
}
