import { useEffect, useRef, useState, type ReactNode } from 'react';
import type { Unlisten } from '../core/bridge';
import { onSessionStopped, type Delivery } from './requests';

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

// Cancel (focused first) and, when offered, the approve button. While an answer is on its way both wait,
// so a second click cannot answer twice; the approve button shows its busy text meanwhile.
export function ApprovalButtons({
  onDecide,
  offerApprove,
  busy,
  texts,
  approveClass,
}: {
  onDecide: (approved: boolean) => void;
  offerApprove: boolean;
  busy: boolean;
  texts: { deny: string; approve: string; approving: string };
  approveClass: string;
}) {
  const cancel = useRef<HTMLButtonElement>(null);
  useEffect(() => cancel.current?.focus(), []);
  return (
    <footer className="mt-4 flex justify-end gap-2">
      <button
        ref={cancel}
        type="button"
        className="rounded-lg border px-3 py-1"
        disabled={busy}
        onClick={() => onDecide(false)}
        data-deny=""
      >
        {texts.deny}
      </button>
      {offerApprove && (
        <button
          type="button"
          className={`rounded-lg px-3 py-1 text-white ${approveClass}`}
          disabled={busy}
          onClick={() => onDecide(true)}
          data-approve=""
        >
          {busy ? texts.approving : texts.approve}
        </button>
      )}
    </footer>
  );
}

// Why the native side did not take the answer, shown on the card that still waits for one.
export function ApprovalRefusal({ text }: { text: string | null }) {
  if (!text) return null;
  return (
    <p role="alert" className="mt-3 rounded-lg border border-red-300 bg-red-50 px-3 py-2 text-sm text-red-800" data-refusal="">
      {text}
    </p>
  );
}

export interface ApprovalState<R> {
  request: R | null;
  busy: boolean;
  refusal: string | null;
  decide: (approved: boolean) => void;
}

// The requests of one kind waiting for a person: the newest is shown, the ones it covers come back when
// it is answered, so none is left waiting unseen. An answer keeps its card (busy) until the native side
// took it; a refusal the person can act on (an approval without an organisation) stays on the card,
// which can still be denied or tried again; a card that can no longer be answered closes with the
// reason as an error toast. Stop in a chat withdraws that chat's requests on the native side, and its
// cards go with them.
export function useApprovalRequests<R extends { request_id: string; session_id?: string }>(
  subscribe: (handler: (request: R) => void) => Unlisten,
  respond: (requestId: string, approved: boolean, organizationId: string | null) => Promise<Delivery>,
  organizationId: string | null,
  showErrorToast: (text: string) => void,
): ApprovalState<R> {
  const [queue, setQueue] = useState<R[]>([]);
  const [busy, setBusy] = useState(false);
  const [refusal, setRefusal] = useState<string | null>(null);
  const org = useRef(organizationId);
  org.current = organizationId;
  const answering = useRef(false);
  useEffect(
    () =>
      subscribe((incoming) => {
        setRefusal(null);
        setQueue((q) => [incoming, ...q.filter((r) => r.request_id !== incoming.request_id)]);
      }),
    [subscribe],
  );
  useEffect(
    () =>
      onSessionStopped((sessionId) => {
        setQueue((q) => q.filter((r) => r.session_id !== sessionId));
        setRefusal(null);
      }),
    [],
  );
  const request = queue[0] ?? null;
  const decide = (approved: boolean) => {
    if (!request || answering.current) return;
    answering.current = true;
    setBusy(true);
    setRefusal(null);
    void respond(request.request_id, approved, org.current).then((delivery) => {
      answering.current = false;
      setBusy(false);
      if (delivery.ok || !delivery.keep) setQueue((q) => q.filter((r) => r.request_id !== request.request_id));
      if (delivery.ok) return;
      if (delivery.keep) setRefusal(delivery.text);
      else showErrorToast(delivery.text);
    });
  };
  return { request, busy, refusal, decide };
}
