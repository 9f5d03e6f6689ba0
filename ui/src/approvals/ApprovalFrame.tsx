import { useEffect, type ReactNode } from 'react';

// A question floating above the window without blocking it: the rest of the application stays usable
// and a click outside does not close it. Escape answers no.
export function ApprovalFrame({
  title,
  onEscape,
  kind,
  children,
}: {
  title: string;
  onEscape: () => void;
  kind: string;
  children: ReactNode;
}) {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') onEscape();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onEscape]);
  return (
    <div
      role="dialog"
      aria-modal="false"
      aria-label={title}
      data-dialog={kind}
      className="fixed left-1/2 top-16 z-50 max-h-[80vh] w-[min(40rem,92vw)] -translate-x-1/2 overflow-auto rounded-2xl border bg-white p-5 shadow-2xl"
    >
      <h2 className="text-lg font-semibold">{title}</h2>
      {children}
    </div>
  );
}
