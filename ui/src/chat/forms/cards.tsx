// What the file actions show: the buttons beside a composer tile, the offer card and the upload's
// progress above the composer, the consent dialog and the notice pill.
import { useEffect, useRef, useState, type Ref } from 'react';
import { t, tCount } from '../../i18n';
import { isSendable, refusalReason, sizeText, type OfferedAction, type Offer, type Stage } from './fileActions';
import type { ConsentQuestion } from './upload';
import { shownFileName } from '../../core';
import { Dialog } from '../../widgets';

export const NOTICE_PILL_MS = 6000;
// "Reading the drop…" shows only when describing a drop takes noticeably long.
const READING_DROP_DELAY_MS = 500;

export function FileActionButtons({
  name,
  describing,
  actions,
  onPick,
}: {
  name: string;
  describing: boolean;
  actions: readonly OfferedAction[];
  onPick: (action: OfferedAction) => void;
}) {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const close = (e: MouseEvent) => !box.current?.contains(e.target as Node) && setOpen(false);
    document.addEventListener('mousedown', close);
    return () => document.removeEventListener('mousedown', close);
  }, [open]);
  const menuLabel = t('localActions.fileActions.menu', { name });
  const button = 'rounded-md border border-gray-200 bg-white px-2 py-1 text-xs text-gray-700 hover:bg-gray-50 disabled:text-gray-400';
  if (describing)
    return (
      <button type="button" className={button} disabled aria-label={menuLabel} aria-busy="true" data-file-action-busy="">
        ⋯
      </button>
    );
  if (actions.length === 0) return null;
  if (actions.length === 1)
    return (
      <button type="button" className={button} data-file-action={actions[0].id} onClick={() => onPick(actions[0])}>
        {actions[0].label}
      </button>
    );
  return (
    <div className="relative" ref={box}>
      <button type="button" className={button} aria-label={menuLabel} aria-expanded={open} data-file-actions-menu="" onClick={() => setOpen((o) => !o)}>
        ⋯
      </button>
      {open ? (
        <div role="menu" className="absolute left-0 top-full z-20 mt-1 w-64 rounded-lg border border-gray-200 bg-white py-1 shadow">
          {actions.map((a) => (
            <button
              key={a.id}
              type="button"
              role="menuitem"
              className="block w-full px-3 py-1 text-left text-sm hover:bg-gray-50"
              data-file-action={a.id}
              onClick={() => {
                setOpen(false);
                onPick(a);
              }}
            >
              {a.label}
            </button>
          ))}
        </div>
      ) : null}
    </div>
  );
}

function whyNot(f: Offer['files'][number]): string | null {
  if (f.unreadable !== null) return t('localActions.drop.unreadable');
  if (!f.isPdf) return t('localActions.drop.notPdf');
  if (!isSendable(f)) return t('localActions.drop.tooLarge');
  return null;
}

// The offer to import the proposed or last sent PDFs; mounted afresh whenever the offered files change.
export function OfferCard({
  offer,
  onImport,
  onSkip,
  importRef,
}: {
  offer: Offer;
  onImport: (refIds: string[]) => void;
  onSkip: () => void;
  importRef?: Ref<HTMLButtonElement>;
}) {
  const [ticked, setTicked] = useState(() => new Set(offer.files.filter(isSendable).map((f) => f.refId)));
  const count = ticked.size;
  return (
    <div className="mb-2 rounded-xl border border-gray-200 bg-white p-3 text-sm shadow-2xs" data-offer-card={offer.source}>
      <p className="mb-2 font-medium">{tCount('localActions.drop.question', offer.files.length)}</p>
      <ul className="mb-2 max-h-40 overflow-y-auto">
        {offer.files.map((f) => {
          const reason = whyNot(f);
          return (
            <li key={f.refId} data-offer-file={f.name}>
              <label className="flex items-center gap-2">
                <input
                  type="checkbox"
                  disabled={reason !== null}
                  checked={ticked.has(f.refId)}
                  onChange={(e) =>
                    setTicked((current) => {
                      const next = new Set(current);
                      if (e.target.checked) next.add(f.refId);
                      else next.delete(f.refId);
                      return next;
                    })
                  }
                />
                <span className="truncate">{shownFileName(f.name)}</span>
                <span className="text-xs text-gray-500">{sizeText(f.bytes)}</span>
                {reason ? <span className="text-xs text-amber-700">{reason}</span> : null}
                {f.fromFolder ? <span className="text-xs text-gray-500">{t('localActions.drop.fromFolder')}</span> : null}
              </label>
            </li>
          );
        })}
      </ul>
      <div className="flex items-center justify-between">
        <span className="text-xs text-gray-500" data-offer-selected="">
          {t('localActions.drop.selected', { count })}
        </span>
        <span className="flex gap-2">
          <button type="button" className="rounded-md border px-3 py-1" data-offer-skip="" onClick={onSkip}>
            {t('localActions.drop.skip')}
          </button>
          <button
            type="button"
            className="rounded-md bg-gray-900 px-3 py-1 text-white disabled:bg-gray-300"
            ref={importRef}
            data-offer-import=""
            disabled={count === 0}
            onClick={() => onImport(offer.files.filter((f) => ticked.has(f.refId)).map((f) => f.refId))}
          >
            {t('localActions.drop.import', { count })}
          </button>
        </span>
      </div>
    </div>
  );
}

export function ReadingDrop() {
  const [shown, setShown] = useState(false);
  useEffect(() => {
    const timer = setTimeout(() => setShown(true), READING_DROP_DELAY_MS);
    return () => clearTimeout(timer);
  }, []);
  if (!shown) return null;
  return (
    <div className="mb-2 rounded-xl border border-gray-200 bg-white p-3 text-sm text-gray-500" data-offer-reading="">
      {t('localActions.drop.reading')}
    </div>
  );
}

// The upload's progress, in the place the forms run console takes otherwise.
export function UploadProgressCard({ stage }: { stage: Stage | 'describing' }) {
  return (
    <div className="mb-2 rounded-xl border border-gray-200 bg-gray-50 p-3 font-mono text-sm" data-upload-progress={stage}>
      <div className="mb-1 flex items-center gap-2 text-xs text-gray-600">
        <span className="h-2 w-2 animate-pulse rounded-full bg-amber-500" aria-hidden="true" />
        {t('localActions.upload.consoleTitle')}
      </div>
      <span>{t(`localActions.upload.progress.${stage}`)}</span>
      <span className="animate-pulse" aria-hidden="true">
        ▍
      </span>
    </div>
  );
}

export function ConsentDialog({ question, onAnswer }: { question: ConsentQuestion; onAnswer: (yes: boolean) => void }) {
  return (
    <div className="fixed inset-0 z-[8000] flex items-center justify-center bg-black/30">
      <Dialog
        onClose={() => onAnswer(false)}
        // The offer that opened it goes while it asks: the import places the focus once it is over.
        focusBack={() => null}
        aria-label={t('localActions.upload.title')}
        data-dialog="form-consent"
        className="max-h-[90vh] w-[30rem] overflow-y-auto rounded-xl bg-white p-5 shadow-xl"
      >
        <h2 className="mb-3 text-lg font-semibold">{t('localActions.upload.title')}</h2>
        <h3 className="text-sm font-medium">{t('localActions.upload.sendHeading')}</h3>
        <ul className="mb-3 text-sm" data-consent-send="">
          {question.send.map((f) => (
            <li key={f.refId} className="flex justify-between gap-2" data-consent-file={f.name}>
              <span className="truncate">{shownFileName(f.name)}</span>
              <span className="text-gray-500">{sizeText(f.bytes)}</span>
            </li>
          ))}
        </ul>
        {question.refused.length > 0 ? (
          <>
            <h3 className="text-sm font-medium">{t('localActions.upload.refusedHeading')}</h3>
            <ul className="mb-3 text-sm" data-consent-refused="">
              {question.refused.map((f) => (
                <li key={f.refId} className="flex justify-between gap-2" data-consent-file={f.name}>
                  <span className="truncate">{shownFileName(f.name)}</span>
                  <span className="text-amber-700">{refusalReason(f)}</span>
                </li>
              ))}
            </ul>
          </>
        ) : null}
        <div className="flex justify-end gap-2">
          <button type="button" className="rounded-md border px-3 py-1.5 text-sm" data-consent-cancel="" onClick={() => onAnswer(false)}>
            {t('common.cancel')}
          </button>
          <button type="button" className="rounded-md bg-gray-900 px-3 py-1.5 text-sm text-white" data-consent-send-button="" onClick={() => onAnswer(true)}>
            {tCount('localActions.upload.confirm', question.send.length)}
          </button>
        </div>
      </Dialog>
    </div>
  );
}

export function NoticePill({ notices, onClose }: { notices: readonly string[]; onClose: () => void }) {
  useEffect(() => {
    const timer = setTimeout(onClose, NOTICE_PILL_MS);
    return () => clearTimeout(timer);
  }, [notices, onClose]);
  return (
    <div
      role="status"
      className="fixed left-1/2 top-3 z-[8500] flex max-w-xl -translate-x-1/2 items-start gap-3 rounded-2xl bg-gray-900 px-4 py-2 text-sm text-white shadow-lg"
      data-upload-notices=""
    >
      <div>
        {notices.map((n, i) => (
          <p key={i} data-upload-notice="">
            {n}
          </p>
        ))}
      </div>
      <button type="button" aria-label={t('chat.dismiss')} className="text-white/80" data-upload-notices-close="" onClick={onClose}>
        ✕
      </button>
    </div>
  );
}
