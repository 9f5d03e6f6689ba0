import { createContext, useContext, useEffect, useId, useRef, useState, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import type { Unlisten } from '../core';
import { t } from '../i18n';
import { onSessionStopped, type Delivery } from './requests';

// A question in its chat's layout, above the composer (see ApprovalCardSlot): it covers nothing and the
// rest of the application stays usable. Escape answers no only while the focus is inside the card: a key
// meant for a menu, dialog or window above it never reaches it. It opens with its heading in view: the
// first focus (on Cancel, at the bottom) does not scroll the heading away. A dialog opened elsewhere whose
// opener is gone never gives the focus back into it (data-no-return-focus): a second Escape would refuse it.
export function ApprovalFrame({ title, onEscape, kind, children }: { title: string; onEscape: () => void; kind: string; children: ReactNode }) {
  const frame = useRef<HTMLDivElement>(null);
  const heading = useId();
  useEffect(() => {
    if (!frame.current) return;
    frame.current.scrollTop = 0;
    frame.current.scrollIntoView?.({ block: 'nearest' });
  }, []);
  return (
    <div
      ref={frame}
      role="dialog"
      aria-modal="false"
      aria-labelledby={heading}
      data-dialog={kind}
      data-no-return-focus=""
      tabIndex={-1}
      onKeyDown={(e) => {
        if (e.key !== 'Escape' || e.defaultPrevented) return;
        e.preventDefault();
        onEscape();
      }}
      className="mx-auto mb-2 max-h-[45vh] w-full max-w-3xl shrink-0 overflow-auto rounded-2xl border bg-white p-5 shadow-2xs focus:outline-none focus-visible:ring-2 focus-visible:ring-amber-500"
    >
      <h2 id={heading} className="text-lg font-semibold" data-approval-heading="">
        {title}
      </h2>
      {children}
    </div>
  );
}

// Where a chat holds the card of the approval waiting in it: above its composer. The shell provides the
// slot's setter; outside a chat the cards stand in the window's banner above the content. Two cards
// waiting at once (a write and a local action) share the room of one and scroll in it, so the
// conversation keeps its room.
export const ApprovalSlotContext = createContext<(slot: HTMLElement | null) => void>(() => {});

export function ApprovalCardSlot() {
  const setSlot = useContext(ApprovalSlotContext);
  return <div ref={setSlot} data-approval-card-slot="" className="flex max-h-[45vh] shrink-0 flex-col overflow-y-auto" />;
}

// Places a card in the chat's slot, or in the banner's notice slot where the chat on screen has none
// (where neither is given, where it is mounted).
export function PlacedCard({ placement, children }: { placement: ApprovalPlacement; children: ReactNode }) {
  const target = placement.cardSlot ?? placement.noticeSlot;
  return target ? createPortal(children, target) : <>{children}</>;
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
  useEffect(() => cancel.current?.focus({ preventScroll: true }), []);
  return (
    // Held at the card's bottom edge while its content scrolls: the answer is always at hand, and the
    // heading stays where the card opened.
    <footer className="sticky -bottom-5 -mx-5 -mb-5 mt-4 flex justify-end gap-2 rounded-b-2xl border-t bg-white px-5 py-3">
      <button ref={cancel} type="button" className="rounded-lg border px-3 py-1" disabled={busy} onClick={() => onDecide(false)} data-deny="">
        {texts.deny}
      </button>
      {offerApprove && (
        <button type="button" className={`rounded-lg px-3 py-1 text-white ${approveClass}`} disabled={busy} onClick={() => onDecide(true)} data-approve="">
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

// The note standing in for a card while the person reads another chat: it names the chat the question
// belongs to and opens it; it takes its own room above the content and covers nothing.
export function ApprovalNotice({
  text,
  chats,
  onOpen,
  kind,
}: {
  text: string;
  chats: { sessionId: string; title: string }[];
  onOpen: (sessionId: string) => void;
  kind: string;
}) {
  if (chats.length === 0) return null;
  return (
    <div className="border-b border-amber-300 bg-amber-50 px-4 py-1 text-sm text-amber-950" data-approval-notice={kind}>
      {chats.map((chat) => (
        <div key={chat.sessionId} role="status" className="flex items-center gap-3 py-1" data-notice-session={chat.sessionId}>
          <span className="min-w-0 flex-1 truncate">{t(text, { chat: chat.title })}</span>
          <button
            type="button"
            className="shrink-0 rounded-md border border-amber-400 bg-white px-2 py-0.5 font-medium hover:bg-amber-100"
            onClick={() => onOpen(chat.sessionId)}
          >
            {t('vireon.writeApproval.openChat')}
          </button>
        </div>
      ))}
    </div>
  );
}

// Where the cards stand: the chat on screen, how a chat is named, how it is opened, and the slot
// above the content that holds the notices.
export interface ApprovalPlacement {
  currentChatId: string | null;
  chatTitleOf: (sessionId: string) => string;
  openChat: (sessionId: string) => void;
  noticeSlot: HTMLElement | null;
  // The slot above the composer of the chat on screen (none outside a chat).
  cardSlot: HTMLElement | null;
}

// Which of the waiting requests the person meets where: the newest one of the chat on screen (or one
// that belongs to no chat) as the card, the others as notices naming their chats, one per chat.
export function placeRequests<R extends { session_id?: string }>(queue: R[], currentChatId: string | null): { shown: R | null; elsewhere: string[] } {
  const here = (r: R) => !r.session_id || r.session_id === currentChatId;
  const elsewhere: string[] = [];
  for (const r of queue) if (!here(r) && !elsewhere.includes(r.session_id!)) elsewhere.push(r.session_id!);
  return { shown: queue.find(here) ?? null, elsewhere };
}

export interface ApprovalState<R> {
  request: R | null;
  // The chats other than the one on screen with a request waiting, newest first.
  elsewhere: string[];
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
  currentChatId: string | null = null,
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
  const { shown: request, elsewhere } = placeRequests(queue, currentChatId);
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
  return { request, elsewhere, busy, refusal, decide };
}
