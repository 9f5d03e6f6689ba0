import { showErrorToast } from '../state';
import { codePointName, hiddenCharacterParts } from '../core';
import { t, tOr } from '../i18n';
import { createPortal } from 'react-dom';
import { ApprovalButtons, ApprovalFrame, ApprovalNotice, PlacedCard, ApprovalRefusal, useApprovalRequests, type ApprovalPlacement } from './ApprovalFrame';
import { listenLocalActionRequests, respondToLocalAction, type LocalActionRequest } from './requests';

// The question before a prepared script runs on this machine: the values filled in and the script
// exactly as it would run.

// A text with every hidden character (one that shows nothing or turns the text around it) shown as its
// code point, so that what a person reads is what runs.
function Visible({ text }: { text: string }) {
  return (
    <>
      {hiddenCharacterParts(text).map((part, i) =>
        part.hidden ? (
          <mark key={i} className="rounded bg-red-700 px-0.5 text-white" data-hidden-character={codePointName(part.text)}>
            {codePointName(part.text)}
          </mark>
        ) : (
          part.text
        ),
      )}
    </>
  );
}

export function LocalActionView({
  request,
  onDecide,
  busy = false,
  refusal = null,
}: {
  request: LocalActionRequest;
  onDecide: (approved: boolean) => void;
  busy?: boolean;
  refusal?: string | null;
}) {
  const hasScript = (request.script ?? '').trim() !== '';
  const values = Object.entries(request.resolved ?? {});
  return (
    <ApprovalFrame title={t('localActions.modal.title')} onEscape={() => onDecide(false)} kind="local-action">
      <p className="text-sm text-gray-600">{t('localActions.modal.subtitle')}</p>
      <p className="mt-1">
        <code data-recipe="">{request.recipe_id}</code> <span className="text-sm text-gray-500">{request.integration}</span>
      </p>
      {request.summary && <p className="mt-2">{tOr(`localActions.summaries.${request.recipe_id}`, request.summary)}</p>}
      {hasScript ? (
        <>
          {values.length > 0 && (
            <section className="mt-3" data-values="">
              <h3 className="text-sm font-semibold">{t('localActions.modal.valuesLabel')}</h3>
              <p className="flex flex-wrap gap-1">
                {values.map(([name, value]) => (
                  <code key={name} className="rounded bg-gray-100 px-1 text-xs" data-value="">
                    {name} = <Visible text={value} />
                  </code>
                ))}
              </p>
            </section>
          )}
          <section className="mt-3">
            <h3 className="text-sm font-semibold">{t('localActions.modal.scriptLabel')}</h3>
            <pre
              className="max-h-80 overflow-auto rounded bg-gray-900 p-2 font-mono text-xs text-gray-100 focus:outline-none focus-visible:ring-2 focus-visible:ring-amber-500"
              tabIndex={0}
              role="region"
              aria-label={t('localActions.modal.scriptLabel')}
              data-script=""
            >
              <Visible text={request.script ?? ''} />
            </pre>
          </section>
        </>
      ) : (
        <p className="mt-3" data-nothing-to-run="">
          {t('localActions.modal.nothingToRun')}
        </p>
      )}
      <ApprovalRefusal text={refusal} />
      <ApprovalButtons
        onDecide={onDecide}
        busy={busy}
        offerApprove={hasScript}
        approveClass="bg-gray-900"
        texts={{
          deny: t('localActions.modal.deny'),
          approve: t('localActions.modal.approve'),
          approving: t('localActions.modal.approving'),
        }}
      />
    </ApprovalFrame>
  );
}

// Mounted once in the application's content, with the active organisation at hand. The card shows in
// the chat it belongs to; while the person reads another chat a notice in the notice slot names it.
export function LocalActionDialog({ organizationId, placement }: { organizationId: string | null; placement: ApprovalPlacement }) {
  const { request, elsewhere, busy, refusal, decide } = useApprovalRequests(
    listenLocalActionRequests,
    respondToLocalAction,
    organizationId,
    showErrorToast,
    placement.currentChatId,
  );
  return (
    <>
      {request && (
        <PlacedCard placement={placement}>
          <LocalActionView key={request.request_id} request={request} onDecide={decide} busy={busy} refusal={refusal} />
        </PlacedCard>
      )}
      {placement.noticeSlot &&
        createPortal(
          <ApprovalNotice
            kind="local-action"
            text="localActions.modal.waitingElsewhere"
            chats={elsewhere.map((sessionId) => ({ sessionId, title: placement.chatTitleOf(sessionId) }))}
            onOpen={placement.openChat}
          />,
          placement.noticeSlot,
        )}
    </>
  );
}
