import { showErrorToast } from '../state';
import { t, tCount } from '../i18n';
import { toolName } from '../i18n';
import { createPortal } from 'react-dom';
import { ApprovalButtons, ApprovalFrame, ApprovalNotice, PlacedCard, ApprovalRefusal, useApprovalRequests, type ApprovalPlacement } from './ApprovalFrame';
import { canApproveWrite, hasWork, listenWriteApprovals, respondToWriteApproval, colourOf, type WriteApprovalRequest } from './requests';

// The question before a write to the practice database: where it goes, what the rehearsal found, what
// it changes and the exact statements with their values. Approve exists only with a target and work.

export interface WriteApprovalViewProps {
  request: WriteApprovalRequest;
  onDecide: (approved: boolean) => void;
  // An answer is on its way to the native side.
  busy?: boolean;
  // Why the native side did not take the last answer.
  refusal?: string | null;
}

export function WriteApprovalView({ request, onDecide, busy = false, refusal = null }: WriteApprovalViewProps) {
  const p = request.proposal ?? {};
  const target = p.target;
  const errors = p.errors ?? [];
  const statements = p.statements ?? [];
  const changes = p.changes ?? [];
  const forms = request.forms ?? [];

  return (
    <ApprovalFrame title={t('vireon.writeApproval.title')} onEscape={() => onDecide(false)} kind="write-approval">
      <p className="text-sm text-gray-600">{t('vireon.writeApproval.subtitle')}</p>
      <p className="mt-1 font-medium" data-tool-name={request.tool_name}>
        {toolName(request.tool_name)}
      </p>
      {target ? (
        <section className="mt-3 rounded-lg border p-3" data-target="">
          <h3 className="text-sm font-semibold">{t('vireon.writeApproval.targetLabel')}</h3>
          <p>
            {t('vireon.writeApproval.kundennummerLabel')} <strong data-kundennummer="">{target.kundennummer}</strong>
          </p>
          <p className="text-sm text-gray-600" data-target-line="">
            {[`${target.host}:${target.port}`, target.database, target.username].join(' · ')}
          </p>
        </section>
      ) : (
        <p className="mt-3 rounded-lg border border-red-300 bg-red-50 p-3 text-red-700" data-target-missing="">
          {t('vireon.writeApproval.targetMissing')}
        </p>
      )}
      {errors.length > 0 && (
        <section className="mt-3 rounded-lg border border-red-300 bg-red-50 p-3 text-red-700" data-errors="">
          <h3 className="text-sm font-semibold">{t('vireon.writeApproval.errorsLabel')}</h3>
          <ul className="list-disc pl-5">
            {errors.map((e, i) => (
              <li key={i}>{e}</li>
            ))}
          </ul>
        </section>
      )}
      {forms.length > 0 && (
        <section className="mt-3" data-approval-forms={forms.length}>
          <h3 className="text-sm font-semibold">{tCount('vireon.writeApproval.formsLabel', forms.length)}</h3>
          <ol className="max-h-40 list-decimal overflow-y-auto pl-6 text-sm" tabIndex={0} aria-label={tCount('vireon.writeApproval.formsLabel', forms.length)}>
            {forms.map((f, i) => (
              <li key={i} data-approval-form={f.kuerzel}>
                {t('vireon.writeApproval.formLine', { kuerzel: f.kuerzel, title: f.title || f.kuerzel, created: f.created })}
              </li>
            ))}
          </ol>
        </section>
      )}
      {hasWork(p) ? (
        <>
          {changes.length > 0 && (
            <section className="mt-3" data-changes="">
              <h3 className="text-sm font-semibold">{t('vireon.writeApproval.changesLabel')}</h3>
              <ul>
                {changes.map((c, i) => (
                  <li key={i} data-change="">
                    {`${c.count}× ${c.class} `}
                    {c.kind === 'Update' ? t('vireon.writeApproval.changeUpdate') : t('vireon.writeApproval.changeInsert')}
                  </li>
                ))}
              </ul>
            </section>
          )}
          {statements.length > 0 && (
            <section className="mt-3" data-statements="">
              <h3 className="text-sm font-semibold">{t('vireon.writeApproval.statementsLabel')}</h3>
              {/* The person approves the exact statements: long ones wrap (nothing is cut at the
                  dialog's edge) and the list scrolls by keyboard as well. */}
              <div
                className="max-h-80 overflow-auto rounded focus:outline-none focus-visible:ring-2 focus-visible:ring-amber-500"
                tabIndex={0}
                role="region"
                aria-label={t('vireon.writeApproval.statementsLabel')}
                data-statements-box=""
              >
                {statements.map((s, i) => (
                  <div key={i} className="mb-2" data-statement="">
                    <pre className="whitespace-pre-wrap [overflow-wrap:anywhere] rounded bg-gray-900 p-2 font-mono text-xs text-gray-100">{s.sql}</pre>
                    {(s.params?.length ?? 0) > 0 && (
                      <p className="mt-1 flex flex-wrap items-center gap-1 text-xs">
                        <span>{t('vireon.writeApproval.valuesLabel')}</span>
                        {s.params!.map((v, j) => (
                          <ParamChip key={j} value={v} />
                        ))}
                      </p>
                    )}
                  </div>
                ))}
              </div>
            </section>
          )}
          <p className="mt-3 text-sm" data-summary="">
            {t('vireon.writeApproval.summaryLabel')}: {p.created ?? 0} {t('vireon.writeApproval.created')}, {p.skipped ?? 0} {t('vireon.writeApproval.skipped')}
          </p>
        </>
      ) : (
        <p className="mt-3 text-sm" data-no-changes="">
          {t('vireon.writeApproval.noChanges')}
        </p>
      )}
      <ApprovalRefusal text={refusal} />
      <ApprovalButtons
        onDecide={onDecide}
        busy={busy}
        offerApprove={canApproveWrite(p)}
        approveClass="bg-red-700"
        texts={{
          deny: t('vireon.writeApproval.deny'),
          approve: t('vireon.writeApproval.approve'),
          approving: t('vireon.writeApproval.approving'),
        }}
      />
    </ApprovalFrame>
  );
}

// A statement's value as a chip. A colour in the practice system's own form (red, green, blue and
// opacity from 0 to 1, joined by "#") shows as its swatch and hex code; the stored form stays at hand
// in the chip's title.
function ParamChip({ value }: { value: string }) {
  const colour = colourOf(value);
  if (!colour)
    return (
      <code className="rounded bg-gray-100 px-1 [overflow-wrap:anywhere]" data-param="">
        {value}
      </code>
    );
  return (
    <code className="inline-flex items-center gap-1 rounded bg-gray-100 px-1" data-param="" data-colour={colour} title={value}>
      <span className="inline-block h-3 w-3 rounded-sm border border-gray-400" style={{ backgroundColor: colour }} aria-hidden="true" />
      {t('vireon.writeApproval.colour', { hex: colour })}
    </code>
  );
}

// Mounted once in the application's content, with the active organisation at hand. The card shows in
// the chat it belongs to; while the person reads another chat a notice in the notice slot names it.
export function WriteApprovalDialog({ organizationId, placement }: { organizationId: string | null; placement: ApprovalPlacement }) {
  const { request, elsewhere, busy, refusal, decide } = useApprovalRequests(
    listenWriteApprovals,
    respondToWriteApproval,
    organizationId,
    showErrorToast,
    placement.currentChatId,
  );
  return (
    <>
      {request && (
        <PlacedCard placement={placement}>
          <WriteApprovalView key={request.request_id} request={request} onDecide={decide} busy={busy} refusal={refusal} />
        </PlacedCard>
      )}
      {placement.noticeSlot &&
        createPortal(
          <ApprovalNotice
            kind="write-approval"
            text="vireon.writeApproval.waitingElsewhere"
            chats={elsewhere.map((sessionId) => ({ sessionId, title: placement.chatTitleOf(sessionId) }))}
            onOpen={placement.openChat}
          />,
          placement.noticeSlot,
        )}
    </>
  );
}
