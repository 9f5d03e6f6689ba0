import { useEffect, type ReactNode } from 'react';

// A dialog over a dimmed page: Escape or a click beside it dismisses it (when it may be dismissed).
export function Modal({ children, onDismiss, label }: { children: ReactNode; onDismiss?: () => void; label: string }) {
  useEffect(() => {
    if (!onDismiss) return;
    const onKey = (e: globalThis.KeyboardEvent) => e.key === 'Escape' && onDismiss();
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onDismiss]);
  return (
    <div className="fixed inset-0 z-[10000] flex items-center justify-center bg-black/30" onMouseDown={(e) => e.target === e.currentTarget && onDismiss?.()}>
      <div role="dialog" aria-modal="true" aria-label={label} className="max-h-[90vh] w-[32rem] max-w-[95vw] overflow-auto rounded-lg bg-white p-6 shadow-xl">
        {children}
      </div>
    </div>
  );
}
