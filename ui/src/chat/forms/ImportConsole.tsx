// The form import above the composer: the run console with the protocol and the verdict, the answers
// card that sends the approved import, and the import-result card for a stored import record.
// Everything from the protocol and the verdict is drawn as text, never as HTML.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { useSharedLocalActionRun } from '../../approvals';
import { RunConsole } from '../../approvals';
import { FORMS_PLAN_RECIPE } from '../../approvals';
import { errorText, invoke } from '../../core';
import { logger, shortId } from '../../core';
import { t, tCount } from '../../i18n';
import {
  answersOf,
  batchModel,
  batchStartOf,
  cardModel,
  committedForms,
  consoleModel,
  defaultChoices,
  importRecordFrom,
  lineText,
  numberedInBatch,
  parseLine as parseOne,
  planIdOf,
  prefillKey,
  refusalReason,
  safeToRetry,
  showsAnswersCard,
  verdictOf,
  verdictText,
  type CardModel,
  type BatchEntryShape,
  type ChatMessageShape,
  type Choice,
  type ConsoleModel,
  type Prefill,
  type ProtocolLine,
  type Question,
  type Verdict,
} from './importRun';

export function FormsRunConsole({ sessionId, messages }: { sessionId: string; messages: readonly ChatMessageShape[] }) {
  const run = useSharedLocalActionRun();
  const ours = run.recipeId === FORMS_PLAN_RECIPE && run.state !== 'idle' && (run.sessionId === sessionId || run.sessionId === null);
  if (ours && run.batch.total > 1) return <BatchConsole sessionId={sessionId} />;
  return <SingleConsole sessionId={sessionId} messages={messages} />;
}

function SingleConsole({ sessionId, messages }: { sessionId: string; messages: readonly ChatMessageShape[] }) {
  const run = useSharedLocalActionRun();
  // The verdict of the import approved here, kept until the chat changes.
  const [own, setOwn] = useState<{ chat: string; verdict: Verdict; run: number } | null>(null);
  const ownVerdict = own && own.chat === sessionId ? own.verdict : null;
  // Each run that begins counts; the verdict ends only the run it was given in.
  const runs = useRef(0);
  const wasRunning = useRef(false);
  if (run.state === 'running' && !wasRunning.current) runs.current += 1;
  wasRunning.current = run.state === 'running';
  const model = consoleModel(run, sessionId, messages, ownVerdict, FORMS_PLAN_RECIPE, own?.run === runs.current);
  if (!model) return null;
  const texts = model.lines.map((l) => lineText(l, t, tCount));
  if (model.verdict) texts.push(verdictText(model.verdict, t, batchStartOf(model.lines)?.target.host));
  if (model.error && model.lines.length === 0) {
    // Nothing was planned: what failed, then what to do.
    texts.push(t('localActions.console.planFailed', { error: model.error }), t('localActions.console.planFailedHint'));
  } else if (model.error) texts.push(model.error);
  return (
    <div className="mb-2 flex flex-col gap-2" data-forms-console="">
      <RunConsole
        title={t('localActions.upload.consoleTitle')}
        lines={texts}
        state={model.state}
        exitCode={model.live ? run.exitCode : null}
        elapsedMs={run.elapsedMs}
        stopConfirmed={model.live ? run.stopConfirmed : true}
        showElapsed={model.live}
        onStop={() => (model.live ? void run.stop() : undefined)}
      />
      {showsAnswersCard(model) ? (
        <AnswersCard
          key={`${sessionId}\n${planIdOf(model.lines) ?? ''}`}
          lines={model.lines}
          ended={!model.live || run.state !== 'running'}
          sessionId={sessionId}
          onVerdict={(verdict) => setOwn({ chat: sessionId, verdict, run: runs.current })}
          onCancel={() => run.reset()}
        />
      ) : null}
    </div>
  );
}

// A batch of plans: one console with every form's protocol, then one row per form with its state, its
// planned rows and its own confirmation, and one confirmation for the whole batch, whose forms are
// approved together on one approval card.
function BatchConsole({ sessionId }: { sessionId: string }) {
  const run = useSharedLocalActionRun();
  const { batch } = run;
  // The verdict each form's import answered, by its place in the batch; kept until the chat changes.
  const [verdicts, setVerdicts] = useState<{ chat: string; byPlace: Record<number, Verdict> }>({ chat: sessionId, byPlace: {} });
  const byPlace = verdicts.chat === sessionId ? verdicts.byPlace : {};
  const confirmers = useRef(new Map<number, Confirmer>());
  const [confirmingAll, setConfirmingAll] = useState(false);
  // The forms of the batch whose writes the approval card shows now.
  const [approving, setApproving] = useState<ReadonlySet<number>>(new Set());
  const entries: BatchEntryShape[] = [...batch.earlier, { state: run.state, lines: run.lines, error: run.error }];
  const total = batch.total;
  // The plan on screen runs; the batch runs until its last plan has ended. Between two plans the one
  // that ended is no longer running and the next has not begun: nothing may be confirmed then, or the
  // plans still to come would be left out of the batch's one approval.
  const planRunning = run.state === 'running';
  const running = planRunning || entries.length < total;
  const model = batchModel(
    entries,
    entries.map((_, at) => byPlace[at]),
    sessionId,
    FORMS_PLAN_RECIPE,
    running,
  );
  const plans = model.plans.map((p, at) => (p ? { ...p, lines: numberedInBatch(p.lines, at, total) } : null));

  const texts: string[] = [];
  if (model.start) texts.push(batchText('start', total, { database: model.start.target.database, host: model.start.target.host }));
  plans.forEach((p) => {
    if (!p) return;
    for (const l of p.lines) if (!(l.kind === 'record' && (l.record.event === 'batch_start' || l.record.event === 'batch_done'))) texts.push(lineText(l, t));
    if (p.verdict) texts.push(verdictText(p.verdict, t, batchStartOf(p.lines)?.target.host));
    if (p.error) texts.push(p.lines.length === 0 ? t('localActions.console.planFailed', { error: p.error }) : p.error);
  });
  if (model.answered > 0) texts.push(t('localActions.import.batch.written', { written: model.written, total }));

  const planned = plans.flatMap((p) => (p ? cardModel(p.lines).planned : []));
  const plannedForms = planned.length;
  const plannedFields = planned.reduce((sum, f) => sum + f.fields, 0);

  const register = useCallback((at: number, confirm: Confirmer | null) => {
    if (confirm) confirmers.current.set(at, confirm);
    else confirmers.current.delete(at);
  }, []);
  const open = plans.flatMap((p, at) => (p && showsAnswersCard(p) && !(p.verdict && p.verdict.imported) ? [at] : []));
  // Every form's import answered and none left to confirm: the batch is over.
  const finished = !running && !confirmingAll && open.length === 0 && model.answered > 0;
  const confirmAll = async () => {
    if (confirmingAll) return;
    setConfirmingAll(true);
    // Every open form that can be sent, taken together: one call, one approval card for them all.
    const taken = open.flatMap((at) => {
      const card = confirmers.current.get(at);
      const request = card?.take();
      return card && request ? [{ at, card, request }] : [];
    });
    logger.info('[FORM-IMPORT] confirming the whole batch', { forms: taken.length });
    setApproving(new Set(taken.map((x) => x.at)));
    try {
      if (taken.length === 0) return;
      try {
        const answered = await invoke<{ results?: ImportResult[] } | null>('forms_import_approved_batch', {
          sessionId,
          imports: taken.map((x) => x.request),
        });
        const results = answered?.results ?? [];
        taken.forEach((x, k) => x.card.settle(k < results.length ? { result: results[k] } : { failure: new Error('no answer for this form') }));
      } catch (failure) {
        for (const x of taken) x.card.settle({ failure });
      }
    } finally {
      setApproving(new Set());
      setConfirmingAll(false);
    }
  };

  return (
    <div className="mb-2 flex flex-col gap-2" data-forms-console="" data-batch-total={total}>
      <RunConsole
        title={t('localActions.upload.consoleTitle')}
        lines={texts}
        state={model.state}
        exitCode={run.exitCode}
        elapsedMs={run.elapsedMs}
        stopConfirmed={run.stopConfirmed}
        showElapsed={running}
        onStop={() => void run.stop()}
      />
      {model.answered > 0 ? (
        <p className={model.written === total ? 'text-sm text-green-700' : 'text-sm text-amber-700'} data-batch-written={model.written}>
          {t('localActions.import.batch.written', { written: model.written, total })}
        </p>
      ) : null}
      <section className="rounded-xl border border-gray-200 bg-white p-3 text-sm shadow-2xs" data-batch-card="" data-answers-card="">
        <h3 className="font-semibold">{t('localActions.import.card.title')}</h3>
        {model.start ? (
          <p className="text-gray-600" data-target-line="">
            {batchText('target', total, { database: model.start.target.database, host: model.start.target.host })}
            {model.start.target.kundennummer ? ` (${t('localActions.import.card.customer', { kundennummer: model.start.target.kundennummer })})` : ''}
          </p>
        ) : null}
        {plannedForms > 0 ? <p data-summary="">{t('localActions.import.card.summary', { forms: plannedForms, fields: plannedFields })}</p> : null}
        <ol className="mt-2 flex max-h-56 flex-col gap-2 overflow-y-auto pr-1" data-batch-forms="">
          {entries.map((_, at) => (
            <BatchRow
              key={at}
              place={at}
              total={total}
              model={plans[at]}
              live={at === entries.length - 1 && planRunning}
              approving={approving.has(at)}
              sessionId={sessionId}
              register={register}
              onVerdict={(verdict) => setVerdicts((v) => ({ chat: sessionId, byPlace: { ...(v.chat === sessionId ? v.byPlace : {}), [at]: verdict } }))}
            />
          ))}
          {Array.from({ length: Math.max(0, total - entries.length) }, (_, k) => (
            <li key={`waiting-${k}`} className="text-gray-500" data-batch-form={entries.length + k + 1} data-form-state="waiting">
              {t('localActions.import.batch.waiting', { index: entries.length + k + 1, total })}
            </li>
          ))}
        </ol>
        <div className="mt-3 flex gap-2">
          {finished ? null : (
            <button
              type="button"
              className="rounded bg-gray-900 px-3 py-1 text-white disabled:opacity-50"
              disabled={running || confirmingAll || open.length === 0}
              onClick={() => void confirmAll()}
              data-confirm-batch=""
            >
              {confirmingAll ? t('localActions.import.card.importing') : batchText('confirmAll', open.length)}
            </button>
          )}
          <button type="button" className="rounded border px-3 py-1" onClick={() => run.reset()} data-cancel-import="">
            {finished ? t('common.close') : t('common.cancel')}
          </button>
        </div>
      </section>
    </div>
  );
}

// A text of the batch for one form or for several.
function batchText(name: string, count: number, values: Record<string, string | number> = {}): string {
  return t(`localActions.import.batch.${name}.${count === 1 ? 'one' : 'other'}`, { count, ...values });
}

function BatchRow({
  place,
  total,
  model,
  live,
  approving,
  sessionId,
  register,
  onVerdict,
}: {
  place: number;
  total: number;
  model: ConsoleModel | null;
  live: boolean;
  approving: boolean;
  sessionId: string;
  register: (place: number, confirm: Confirmer | null) => void;
  onVerdict: (verdict: Verdict) => void;
}) {
  const registerHere = useCallback((confirm: Confirmer | null) => register(place, confirm), [register, place]);
  const done = model?.lines.flatMap((l) => (l.kind === 'record' && l.record.event === 'form_done' ? [l] : [])) ?? [];
  const file = done[0]?.kind === 'record' && done[0].record.event === 'form_done' ? done[0].record.file : null;
  const state = live ? 'running' : approving && !model?.verdict ? 'approving' : (model?.state ?? 'stopped');
  return (
    <li className="rounded border border-gray-200 p-2" data-batch-form={place + 1} data-form-state={state}>
      <p className="flex items-baseline justify-between gap-2">
        <span className="font-medium">{file ?? t('localActions.import.batch.waiting', { index: place + 1, total })}</span>
        <span className="text-xs text-gray-600" data-form-state-text="">
          {t(`localActions.import.batch.state.${state}`)}
        </span>
      </p>
      {done.map((l, k) => (
        <p key={k} className="text-gray-700" data-planned-rows="">
          {lineText(l, t)}
        </p>
      ))}
      {model?.verdict ? (
        <p className={model.verdict.imported ? 'text-green-700' : 'text-amber-700'} data-form-verdict={model.verdict.outcome}>
          {verdictText(model.verdict, t, batchStartOf(model.lines)?.target.host)}
        </p>
      ) : null}
      {model?.error ? <p className="text-red-700">{model.error}</p> : null}
      {model && showsAnswersCard(model) ? (
        <AnswersCard
          key={`${sessionId}\n${planIdOf(model.lines) ?? place}`}
          lines={model.lines}
          ended={!live}
          sessionId={sessionId}
          onVerdict={onVerdict}
          onCancel={() => undefined}
          compact
          register={registerHere}
        />
      ) : null}
    </li>
  );
}

type Notice = 'refused' | 'missingPlan' | 'notWritableYet' | null;

type ImportResult = { success?: boolean; content?: string; data?: unknown } | null;
// One form's import as the card sends it, and what the native side answered for it.
interface ImportRequest {
  planId: string;
  answers: ReturnType<typeof answersOf>['answers'];
  runLines: string[];
}
type ImportAnswer = { result: ImportResult } | { failure: unknown };
// A card of the batch: `take` locks it and gives its import (null: it cannot be sent now), `settle`
// hands it what the import answered.
interface Confirmer {
  take: () => ImportRequest | null;
  settle: (answer: ImportAnswer) => void;
}

export function AnswersCard({
  lines,
  ended,
  sessionId,
  onVerdict,
  onCancel,
  compact = false,
  register,
}: {
  lines: readonly ProtocolLine[];
  ended: boolean;
  sessionId: string | null;
  onVerdict: (verdict: Verdict) => void;
  onCancel: () => void;
  // One form of a batch: no title, target line or cancel of its own (the batch has them).
  compact?: boolean;
  // Hands the batch this card's confirmation: the batch sends what it takes and settles it with the answer.
  register?: (confirm: Confirmer | null) => void;
}) {
  const model = useMemo(() => cardModel(lines), [lines]);
  const [choices, setChoices] = useState<Record<string, Choice>>(() => defaultChoices(model));
  const [busy, setBusy] = useState(false);
  const [notice, setNotice] = useState<Notice>(null);
  // Why a refused import was not written, as the import answered.
  const [reason, setReason] = useState<string | null>(null);
  const [attempt, setAttempt] = useState(0);
  // Forms the connector committed itself (no verdict): the card stays locked, it only says so.
  const [committed, setCommitted] = useState<number | null>(null);
  // Locked before the call: a double click sends one import.
  const sending = useRef(false);
  const planId = planIdOf(lines);
  const { answers, unanswered, count } = answersOf(model, choices);

  // Each failed attempt unlocks the card for another confirmation. The unlocking and the hand-over to the
  // batch below happen as the card is drawn, not after it is shown: a batch confirmed the moment its
  // button is enabled must find every card unlocked and registered.
  useLayoutEffect(() => {
    sending.current = false;
    setBusy(false);
  }, [attempt]);

  // The batch confirms this card through the latest confirmation drawn.
  const confirmRef = useRef<Confirmer>({ take: () => null, settle: () => undefined });
  useLayoutEffect(() => {
    if (!register) return;
    register({ take: () => confirmRef.current.take(), settle: (answer) => confirmRef.current.settle(answer) });
    return () => register(null);
  }, [register]);

  const choose = (file: string, change: (c: Choice) => Choice) => setChoices((all) => ({ ...all, [file]: change(all[file] ?? {}) }));

  if (model.questions.length === 0 && model.refused.length === 0) {
    if (!model.done && !ended)
      return (
        <div className="rounded-xl border border-gray-200 bg-gray-50 p-3 text-sm" data-answers-pending="">
          {t('localActions.import.card.pending')}
        </div>
      );
    if (model.planned.length === 0) return null;
  }

  if (committed !== null)
    return (
      <section className="rounded-xl border border-gray-200 bg-white p-3 text-sm shadow-2xs" data-answers-card="">
        <p className="text-green-700" data-card-notice="written">
          {tCount('localActions.import.card.written', committed)}
        </p>
      </section>
    );

  const blocked = unanswered.length > 0 || (answers.length === 0 && model.planned.length === 0);
  const asked = new Set(model.questions.map((q) => q.file));
  const fields = model.planned.reduce((sum, f) => sum + f.fields, 0);

  // The import this card sends now, locked against a second send, or null when it cannot be sent.
  const take = (): ImportRequest | null => {
    if (sending.current || blocked) return null;
    sending.current = true;
    setBusy(true);
    setNotice(null);
    setReason(null);
    if (!planId) {
      setNotice('missingPlan');
      setAttempt((n) => n + 1);
      return null;
    }
    if (!sessionId) {
      setNotice('notWritableYet');
      setAttempt((n) => n + 1);
      return null;
    }
    return { planId, answers, runLines: lines.map((l) => l.line) };
  };

  // What the import this card sent answered: its result, or why the call failed.
  const settle = (answer: ImportAnswer) => {
    if ('failure' in answer) {
      logger.warn('[FORM-IMPORT] the approved import failed', { error: errorText(answer.failure) });
      setReason(refusalReason({ content: errorText(answer.failure) }, t));
      setNotice('refused');
      setAttempt((n) => n + 1);
      return;
    }
    const { result } = answer;
    const verdict = verdictOf(result?.data);
    if (verdict) {
      // An import that did not land says why on the card too, in the verdict's words.
      if (!verdict.imported) setReason(verdictText(verdict, t, model.start?.target.host));
      onVerdict(verdict);
      if (safeToRetry(verdict)) setAttempt((n) => n + 1);
      return;
    }
    const written = result?.success ? committedForms(result.data ?? result.content) : null;
    if (written !== null) {
      logger.info('[FORM-IMPORT] the connector wrote the forms itself', { forms: written });
      setCommitted(written);
      return;
    }
    logger.warn('[FORM-IMPORT] the approved import was not written', { reason: result?.content ?? null });
    setReason(refusalReason(result, t));
    setNotice('refused');
    setAttempt((n) => n + 1);
  };

  const confirm = async () => {
    const request = take();
    if (!request || !sessionId) return;
    logger.info('[FORM-IMPORT] sending the approved import', { plan: shortId(request.planId), forms: answers.length });
    try {
      settle({ result: await invoke<ImportResult>('forms_import_approved', { ...request, sessionId }) });
    } catch (failure) {
      settle({ failure });
    }
  };

  confirmRef.current = { take, settle };
  const start = model.start;
  return (
    <section className={compact ? 'mt-1' : 'rounded-xl border border-gray-200 bg-white p-3 text-sm shadow-2xs'} data-answers-card="">
      {compact ? null : <h3 className="font-semibold">{t('localActions.import.card.title')}</h3>}
      {start && !compact ? (
        <p className="text-gray-600" data-target-line="">
          {tCount('localActions.import.card.target', start.files, { database: start.target.database, host: start.target.host }, 'files')}
          {start.target.kundennummer ? ` (${t('localActions.import.card.customer', { kundennummer: start.target.kundennummer })})` : ''}
        </p>
      ) : null}
      {model.questions.length === 0 && model.planned.length > 0 && !compact ? (
        <p data-summary="">{t('localActions.import.card.summary', { forms: model.planned.length, fields })}</p>
      ) : null}
      {model.planned
        .filter((f) => !asked.has(f.file))
        .map((f) => (
          <PrefillList key={f.file} prefills={model.prefills.filter((p) => p.file === f.file)} choice={choices[f.file]} onChange={(c) => choose(f.file, c)} />
        ))}
      {model.questions.map((q) => (
        <QuestionRow key={q.file} question={q} model={model} choice={choices[q.file]} onChange={(c) => choose(q.file, c)} />
      ))}
      {model.refused.length > 0 ? (
        <div className="mt-2" data-refused-forms="">
          <p className="font-semibold">{t('localActions.import.card.notImported')}</p>
          {model.refused.map((f) => (
            <p key={f.file}>
              {f.file}
              {' — '}
              {f.reason.trim() !== '' ? f.reason : t('localActions.import.card.noReason')}
            </p>
          ))}
        </div>
      ) : null}
      {blocked ? (
        <p className="mt-2 text-amber-700" data-blocked="">
          {tCount('localActions.import.card.blocked', unanswered.length)}
        </p>
      ) : null}
      {notice ? (
        <p className="mt-2 text-red-700" data-card-notice={notice}>
          {t(`localActions.import.card.${notice}`)}
        </p>
      ) : null}
      {reason ? (
        <p className="mt-1 text-red-700" data-card-reason="">
          {reason}
        </p>
      ) : null}
      <div className="mt-3 flex gap-2">
        <button
          type="button"
          className="rounded bg-gray-900 px-3 py-1 text-white disabled:opacity-50"
          disabled={blocked || busy}
          onClick={() => void confirm()}
          data-confirm-import=""
        >
          {busy ? t('localActions.import.card.importing') : tCount('localActions.import.card.confirm', count)}
        </button>
        {compact ? null : (
          <button type="button" className="rounded border px-3 py-1" onClick={onCancel} data-cancel-import="">
            {t('common.cancel')}
          </button>
        )}
      </div>
    </section>
  );
}

function QuestionRow({
  question,
  model,
  choice,
  onChange,
}: {
  question: Question;
  model: CardModel;
  choice: Choice | undefined;
  onChange: (change: (c: Choice) => Choice) => void;
}) {
  if (question.kind !== 'kuerzel' && question.kind !== 'existing_form')
    return (
      <p className="mt-2 text-amber-700" data-question={question.file}>
        {t('localActions.import.question.unknown', { file: question.file })}
      </p>
    );
  const chosen = choice?.action === 'new';
  return (
    <fieldset className="mt-2 rounded border border-gray-200 p-2" data-question={question.file}>
      <legend className="font-medium">{question.file}</legend>
      {question.kind === 'existing_form' && question.suggested ? <p>{t('localActions.import.card.matched', { suggested: question.suggested })}</p> : null}
      <label className="flex items-center gap-2">
        <input type="radio" name={`action-${question.file}`} checked={chosen} onChange={() => onChange((c) => ({ ...c, action: 'new' }))} />
        {t('localActions.import.card.actionNew')}
      </label>
      {chosen ? (
        <div className="mt-1 flex gap-2">
          <label className="flex flex-col">
            {t('localActions.import.card.kuerzelLabel')}
            <input
              className="rounded border px-1"
              value={choice?.kuerzel ?? ''}
              onChange={(e) => {
                const kuerzel = e.target.value;
                onChange((c) => ({ ...c, kuerzel }));
              }}
              data-kuerzel=""
            />
          </label>
          <label className="flex flex-col">
            {t('localActions.import.card.titleLabel')}
            <input
              className="rounded border px-1"
              value={choice?.title ?? ''}
              onChange={(e) => {
                const title = e.target.value;
                onChange((c) => ({ ...c, title }));
              }}
              data-title=""
            />
          </label>
        </div>
      ) : null}
      <PrefillList prefills={model.prefills.filter((p) => p.file === question.file)} choice={choice} onChange={onChange} />
      {question.suggested && question.kind !== 'existing_form' ? (
        <p className="text-gray-600">{t('localActions.import.card.suggestion', { suggested: question.suggested })}</p>
      ) : null}
    </fieldset>
  );
}

function PrefillList({ prefills, choice, onChange }: { prefills: Prefill[]; choice: Choice | undefined; onChange: (change: (c: Choice) => Choice) => void }) {
  if (prefills.length === 0) return null;
  const rejected = new Set(choice?.rejectedPrefills ?? []);
  return (
    <div className="mt-2" data-prefills="">
      <p className="font-medium">{t('localActions.import.card.prefills')}</p>
      <p className="text-xs text-gray-600">{t('localActions.import.card.prefillHint')}</p>
      {prefills.map((p) => {
        const key = prefillKey(p);
        return (
          <label key={key} className="flex items-center gap-2">
            <input
              type="checkbox"
              checked={!rejected.has(key)}
              onChange={(e) => {
                const keep = e.target.checked;
                onChange((c) => {
                  const others = (c.rejectedPrefills ?? []).filter((k) => k !== key);
                  return { ...c, rejectedPrefills: keep ? others : [...others, key] };
                });
              }}
              data-prefill={key}
            />
            <span>
              {p.feldname}
              {' · '}
              {t('localActions.import.card.prefillOnPage', { page: p.page })} <code>{p.command}</code>
            </span>
          </label>
        );
      })}
    </div>
  );
}

// The stored import record in the message list.
export function ImportResultCard({ record }: { record: unknown }) {
  const [open, setOpen] = useState(false);
  const read = importRecordFrom(record);
  useEffect(() => {
    if (!read) logger.warn('[FORM-IMPORT] an import record in the chat could not be read');
  }, [read === null]); // eslint-disable-line react-hooks/exhaustive-deps
  if (!read) return null;
  const shown = read.runLines
    .flatMap((l) => l.split(/\r?\n/))
    .filter((l) => l.trim() !== '')
    .map((l) => ({ line: l, parsed: parseOne(l) }))
    .filter((l) => !(l.parsed.kind === 'record' && l.parsed.record.event === 'batch_done'))
    .map((l) => lineText(l.parsed, t, tCount));
  const host = batchStartOf(read.runLines.flatMap((l) => l.split(/\r?\n/)).map(parseOne))?.target.host;
  return (
    <section className="rounded-xl bg-gray-950 p-3 text-sm text-gray-100" data-import-result={read.verdict.outcome}>
      <header className="font-semibold">{t('localActions.upload.consoleTitle')}</header>
      <p className={read.verdict.imported ? 'text-green-400' : 'text-amber-400'} data-verdict="">
        {verdictText(read.verdict, t, host)}
      </p>
      {shown.length > 0 ? (
        <>
          <button type="button" className="mt-1 text-xs underline" onClick={() => setOpen((o) => !o)} data-show-more="">
            {open ? t('localActions.console.collapse') : t('localActions.console.expand')}
          </button>
          {open ? (
            <pre className="mt-2 whitespace-pre-wrap font-mono text-xs" data-result-lines="">
              {shown.join('\n')}
            </pre>
          ) : null}
        </>
      ) : null}
    </section>
  );
}
