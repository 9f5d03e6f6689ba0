import { useEffect, useRef, useState, type ReactNode } from 'react';
import type { Unlisten } from '../core/bridge';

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

// Cancel (focused first) and, when offered, the approve button, which shows its busy text once pressed.
export function ApprovalButtons({
  onDecide,
  offerApprove,
  texts,
  approveClass,
}: {
  onDecide: (approved: boolean) => void;
  offerApprove: boolean;
  texts: { deny: string; approve: string; approving: string };
  approveClass: string;
}) {
  const [approving, setApproving] = useState(false);
  const cancel = useRef<HTMLButtonElement>(null);
  useEffect(() => cancel.current?.focus(), []);
  return (
    <footer className="mt-4 flex justify-end gap-2">
      <button ref={cancel} type="button" className="rounded-lg border px-3 py-1" onClick={() => onDecide(false)} data-deny="">
        {texts.deny}
      </button>
      {offerApprove && (
        <button
          type="button"
          className={`rounded-lg px-3 py-1 text-white ${approveClass}`}
          disabled={approving}
          onClick={() => {
            setApproving(true);
            onDecide(true);
          }}
          data-approve=""
        >
          {approving ? texts.approving : texts.approve}
        </button>
      )}
    </footer>
  );
}

// The one request of a kind that is shown: a newer one replaces it. `decide` closes the dialog before
// the answer goes out, so a second click cannot answer twice.
export function useLatestRequest<R extends { request_id: string }>(
  subscribe: (handler: (request: R) => void) => Unlisten,
  respond: (requestId: string, approved: boolean, organizationId: string | null) => Promise<void>,
  organizationId: string | null,
): { request: R | null; decide: (approved: boolean) => void } {
  const [request, setRequest] = useState<R | null>(null);
  const org = useRef(organizationId);
  org.current = organizationId;
  useEffect(() => subscribe(setRequest), [subscribe]);
  const decide = (approved: boolean) => {
    if (!request) return;
    setRequest(null);
    void respond(request.request_id, approved, org.current);
  };
  return { request, decide };
}
