import { type ReactNode } from 'react';
import { Dialog } from './Dialog';

// A dialog over a dimmed page: Escape or a click beside it dismisses it (when it may be dismissed).
export function Modal({ children, onDismiss, label }: { children: ReactNode; onDismiss?: () => void; label: string }) {
  return (
    <div className="fixed inset-0 z-[10000] flex items-center justify-center bg-black/30" onMouseDown={(e) => e.target === e.currentTarget && onDismiss?.()}>
      <Dialog onClose={onDismiss} aria-label={label} className="max-h-[90vh] w-[32rem] max-w-[95vw] overflow-auto rounded-lg bg-white p-6 shadow-xl">
        {children}
      </Dialog>
    </div>
  );
}
