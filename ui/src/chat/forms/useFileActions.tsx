// The file actions of one chat view: which composer file belongs to which file reference, what each
// reference offers, the offer above the composer and the form upload with its dialogs and notices.
// Everything here belongs to the chat on screen and is emptied when the chat changes.
import { useCallback, useEffect, useMemo, useReducer, useRef, type ReactNode } from 'react';
import { useSharedLocalActionRun } from '../../approvals';
import { errorText, invoke } from '../../core';
import { logger, shortId } from '../../core';
import { useFileRefs } from '../../files';
import { saveMessage } from '../../core';
import { ConsentDialog, FileActionButtons, NoticePill, OfferCard, ReadingDrop, UploadProgressCard } from './cards';
import {
  actionsByRef,
  declineContent,
  IMPORT_FORMS_ACTION,
  inspectionOf,
  noticesOf,
  offerOf,
  type FileActionAnswer,
  type InspectionAnswer,
  type OfferedAction,
  type OfferMessage,
  type PdfInspection,
  type Stage,
  type UploadOutcome,
} from './fileActions';
import { useOptionalImportTarget } from './importTarget';
import { runUpload, type ConsentQuestion } from './upload';

interface ChatFileState {
  fileRef: Map<File, string>;
  pathRef: Map<string, string>;
  refChat: Map<string, string>;
  forgotten: Set<string>;
  actions: Map<string, OfferedAction[]>;
  describing: Set<string>;
  inspections: Map<string, PdfInspection>;
  sentIn: Map<string, string>;
  lastSent: string[];
  // The PDFs of the last drop of several, offered for the import together: the ones the composer took
  // or, for a drop larger than a message holds, the ones it could not take.
  held: string[];
  answered: Set<string>;
  stage: Stage | null;
  notices: string[];
  consent: { question: ConsentQuestion; answer: (yes: boolean) => void } | null;
  skippedOffer: string | null;
}

function emptyState(): ChatFileState {
  return {
    fileRef: new Map(),
    pathRef: new Map(),
    refChat: new Map(),
    forgotten: new Set(),
    actions: new Map(),
    describing: new Set(),
    inspections: new Map(),
    sentIn: new Map(),
    lastSent: [],
    held: [],
    answered: new Set(),
    stage: null,
    notices: [],
    consent: null,
    skippedOffer: null,
  };
}

export interface ChatMessageLike {
  id: string;
  role: string;
  content: OfferMessage['content'];
}

export interface FileActions {
  noteDropped(paths: readonly string[], files: readonly File[]): void;
  // A drop of PDFs the composer did not take (more than a message holds): offered for the import.
  noteHeld(paths: readonly string[]): void;
  noteSent(files: readonly File[]): void;
  onFileRemoved(file: File): void;
  renderFileActions(file: File): ReactNode;
  importForms(refIds: readonly string[]): Promise<UploadOutcome | null>;
  stage: Stage | null;
  describing: boolean;
  answered: ReadonlySet<string>;
  // Above the composer: the offer card, and the upload's progress while one runs (null otherwise:
  // the forms run console takes that place then).
  offerCard: ReactNode;
  progressCard: ReactNode;
  // The consent dialog and the notice pill, drawn over the window.
  overlays: ReactNode;
}

const isPdf = (file: File) => file.type === 'application/pdf' || file.name.toLowerCase().endsWith('.pdf');

const isOptimistic = (id: string) => id.startsWith('user-') || id.startsWith('streaming-');

export function useFileActions({
  sessionId,
  messages,
  isStreaming,
  onDecline,
  composer,
}: {
  sessionId: string;
  messages: readonly ChatMessageLike[];
  isStreaming: boolean;
  // The stored decline record, for the chat's list.
  onDecline?: (stored: unknown) => void;
  // The chat's composer, where the focus goes after an import when the offer does not come back.
  composer?: () => HTMLElement | null;
}): FileActions {
  const refs = useFileRefs();
  const target = useOptionalImportTarget();
  const run = useSharedLocalActionRun();
  const state = useRef<ChatFileState>(emptyState());
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  // Raised with every change of chat: answers that arrive for an earlier chat are dropped.
  const chat = useRef({ id: sessionId, round: 0 });
  // The offer's import button goes while the import asks (its dialogs have no opener to return to): once
  // the import is over, the focus, if it is nowhere, goes to the button come back, else to the composer.
  const offerImport = useRef<HTMLButtonElement>(null);
  const placeFocus = useRef(false);
  useEffect(() => {
    if (!placeFocus.current) return;
    placeFocus.current = false;
    const at = document.activeElement;
    if (at && at !== document.body) return;
    (offerImport.current ?? composer?.())?.focus({ preventScroll: true });
  });

  useEffect(() => {
    if (chat.current.id === sessionId) return;
    logger.info("[FILE-ACTIONS] chat changed — dropping this chat's file state");
    chat.current = { id: sessionId, round: chat.current.round + 1 };
    state.current = emptyState();
    redraw();
  }, [sessionId]);

  const describe = useCallback(async (refIds: string[]) => {
    const s = state.current;
    const round = chat.current.round;
    const stillOurs = () => chat.current.round === round;
    for (const id of refIds) s.describing.add(id);
    redraw();
    try {
      const answer = (await invoke<FileActionAnswer[] | null>('list_file_actions', { refIds })) ?? [];
      if (!stillOurs()) return;
      for (const [id, list] of actionsByRef(answer, refIds)) if (!s.forgotten.has(id)) s.actions.set(id, list);
    } catch (reason) {
      logger.warn('[FILE-ACTIONS] could not describe the drop', { error: errorText(reason) });
    }
    try {
      const answer = (await invoke<InspectionAnswer[] | null>('forms_inspect_refs', { refIds, sessionId: chat.current.id })) ?? [];
      if (!stillOurs()) return;
      for (const inspection of answer.map(inspectionOf)) if (!s.forgotten.has(inspection.refId)) s.inspections.set(inspection.refId, inspection);
    } catch (reason) {
      logger.warn('[FILE-ACTIONS] could not describe the drop', { error: errorText(reason) });
    } finally {
      for (const id of refIds) s.describing.delete(id);
      redraw();
    }
  }, []);

  const noteDropped = useCallback(
    (paths: readonly string[], files: readonly File[]) => {
      // Without a pairing of paths and files no reference is taken: the files stay plain attachments.
      if (paths.length !== files.length) {
        logger.warn('[FILE-ACTIONS] dropped paths and files differ in number — nothing registered', { paths: paths.length, files: files.length });
        return;
      }
      if (!refs || paths.length === 0) return;
      const s = state.current;
      const round = chat.current.round;
      const fresh: { path: string; file: File }[] = [];
      paths.forEach((path, i) => {
        const known = s.pathRef.get(path);
        if (known) {
          s.fileRef.set(files[i], known);
          s.forgotten.delete(known);
        } else fresh.push({ path, file: files[i] });
      });
      redraw();
      // Several PDFs dropped together are also offered together, for one import with one consent; each
      // tile keeps its own offer.
      const offerTogether = () => {
        const pdfs = files.filter(isPdf).flatMap((f) => s.fileRef.get(f) ?? []);
        if (pdfs.length < 2) return;
        const taken = new Set(s.fileRef.values());
        void refs.release(s.held.filter((id) => !pdfs.includes(id) && !taken.has(id))).catch(() => {});
        s.held = pdfs;
        for (const id of pdfs) s.answered.delete(id);
        s.skippedOffer = null;
      };
      if (fresh.length === 0) {
        offerTogether();
        redraw();
        return;
      }
      void refs
        .register(fresh.map((f) => f.path))
        .then((registered) => {
          if (chat.current.round !== round) {
            void refs.release(registered.map((r) => r.ref_id)).catch(() => {});
            return;
          }
          registered.forEach((ref, i) => {
            s.fileRef.set(fresh[i].file, ref.ref_id);
            s.pathRef.set(fresh[i].path, ref.ref_id);
            s.refChat.set(ref.ref_id, chat.current.id);
          });
          offerTogether();
          return describe(registered.map((r) => r.ref_id));
        })
        .catch((reason) => logger.warn('[FILE-ACTIONS] the drop could not be registered', { error: errorText(reason) }));
    },
    [refs, describe],
  );

  const noteHeld = useCallback(
    (paths: readonly string[]) => {
      if (!refs || paths.length === 0) return;
      const s = state.current;
      const round = chat.current.round;
      void refs
        .register(paths)
        .then((registered) => {
          if (chat.current.round !== round) {
            void refs.release(registered.map((r) => r.ref_id)).catch(() => {});
            return;
          }
          const ids = registered.map((r) => r.ref_id);
          // The drop before is no longer offered; references the composer holds stay.
          const taken = new Set(s.fileRef.values());
          void refs.release(s.held.filter((id) => !ids.includes(id) && !taken.has(id))).catch(() => {});
          s.held = ids;
          for (const id of ids) {
            s.refChat.set(id, chat.current.id);
            s.answered.delete(id);
          }
          s.skippedOffer = null;
          return describe(ids);
        })
        .catch((reason) => logger.warn('[FILE-ACTIONS] the drop could not be registered', { error: errorText(reason) }));
    },
    [refs, describe],
  );

  const onFileRemoved = useCallback(
    (file: File) => {
      const s = state.current;
      const refId = s.fileRef.get(file);
      if (!refId) return;
      s.fileRef.delete(file);
      for (const [path, id] of s.pathRef) if (id === refId) s.pathRef.delete(path);
      s.actions.delete(refId);
      s.inspections.delete(refId);
      s.held = s.held.filter((id) => id !== refId);
      s.forgotten.add(refId);
      redraw();
      refs?.release([refId]).catch((reason) => logger.warn('[FILE-ACTIONS] a reference could not be released', { error: errorText(reason) }));
    },
    [refs],
  );

  const noteSent = useCallback((files: readonly File[]) => {
    const s = state.current;
    const refIds = files.map((f) => s.fileRef.get(f)).filter((id): id is string => id !== undefined);
    if (refIds.length === 0) return;
    for (const id of refIds) s.sentIn.set(id, chat.current.id);
    s.lastSent = refIds;
    // Sent, the files are offered as the message's PDFs.
    s.held = s.held.filter((id) => !refIds.includes(id));
    redraw();
    invoke('file_refs_bind', { refIds, sessionId: chat.current.id }).catch((reason) =>
      logger.warn('[FILE-ACTIONS] could not tie the sent files to this chat', { error: errorText(reason) }),
    );
  }, []);

  const importForms = useCallback(
    async (refIds: readonly string[]): Promise<UploadOutcome | null> => {
      if (refIds.length === 0) return null;
      const sid = chat.current.id;
      if (!sid) {
        logger.warn('[FILE-ACTIONS] no chat to bind the import to');
        return null;
      }
      const s = state.current;
      const ids = [...refIds];
      for (const id of ids) s.answered.add(id);
      redraw();
      let outcome: UploadOutcome;
      try {
        outcome = target
          ? await runUpload(ids, sid, {
              call: (name, args) => invoke(name, args),
              confirmTarget: () => target.confirmImportTarget(),
              askConsent: (question) =>
                new Promise<boolean>((resolve) => {
                  s.consent = {
                    question,
                    answer: (yes) => {
                      s.consent = null;
                      redraw();
                      resolve(yes);
                    },
                  };
                  redraw();
                }),
              setStage: (stage) => {
                s.stage = stage;
                redraw();
              },
              onSending: () => {
                s.inspections.clear();
                s.sentIn.clear();
                s.lastSent = [];
              },
            })
          : { kind: 'not_ready' };
      } catch (reason) {
        logger.error('[FILE-ACTIONS] the upload stopped', { error: errorText(reason) });
        outcome = { kind: 'not_ready' };
      }
      logger.info('[FILE-ACTIONS] upload finished', { outcome: outcome.kind, chat: shortId(sid) });
      // Only an upload that sent the files keeps them answered: the offer comes back otherwise.
      if (outcome.kind !== 'done') for (const id of ids) s.answered.delete(id);
      const notices = noticesOf(outcome);
      if (notices.length > 0) s.notices = notices;
      placeFocus.current = true;
      redraw();
      // Every plan read is run, one after the other, as one batch the console and the answers card show whole.
      if (outcome.kind === 'done') {
        const planIds = outcome.results.flatMap(({ outcome: o }) => (o.kind === 'planned' ? [o.planId] : []));
        if (planIds.length > 0) await run.startFormsPlans(planIds, sid);
      }
      return outcome;
    },
    [target, run],
  );

  const pick = useCallback(
    (action: OfferedAction, refId: string) => {
      if (action.id === IMPORT_FORMS_ACTION) void importForms([refId]);
    },
    [importForms],
  );

  const s = state.current;
  const renderFileActions = (file: File): ReactNode => {
    const refId = s.fileRef.get(file);
    if (!refId) return null;
    return (
      <FileActionButtons name={file.name} describing={s.describing.has(refId)} actions={s.actions.get(refId) ?? []} onPick={(action) => pick(action, refId)} />
    );
  };

  const offerMessages = useMemo(() => messages.map((m) => ({ id: m.id, role: m.role, content: m.content, optimistic: isOptimistic(m.id) })), [messages]);
  const offer = offerOf(offerMessages, { streaming: isStreaming, answered: s.answered, known: s.inspections, held: s.held });
  const offerKey = offer ? offer.files.map((f) => f.refId).join('\n') : null;
  const describing = s.describing.size > 0;

  const skip = (refIds: string[], key: string) => {
    s.skippedOffer = key;
    redraw();
    saveMessage(chat.current.id, 'assistant', declineContent(refIds))
      .then((stored) => onDecline?.(stored))
      .catch((reason) => logger.warn('[FILE-ACTIONS] the decline could not be recorded', { error: errorText(reason) }));
  };

  const offerCard =
    offer && offerKey !== null && offerKey !== s.skippedOffer ? (
      <OfferCard
        key={offerKey}
        offer={offer}
        importRef={offerImport}
        onImport={(ids) => void importForms(ids)}
        onSkip={() =>
          skip(
            offer.files.map((f) => f.refId),
            offerKey,
          )
        }
      />
    ) : !offer && describing ? (
      <ReadingDrop />
    ) : null;

  const progressCard = s.stage ? <UploadProgressCard stage={s.stage} /> : describing ? <UploadProgressCard stage="describing" /> : null;

  const closeNotices = useCallback(() => {
    state.current.notices = [];
    redraw();
  }, []);
  const overlays = (
    <>
      {s.consent ? <ConsentDialog question={s.consent.question} onAnswer={s.consent.answer} /> : null}
      {s.notices.length > 0 ? <NoticePill notices={s.notices} onClose={closeNotices} /> : null}
    </>
  );

  return {
    noteDropped,
    noteHeld,
    noteSent,
    onFileRemoved,
    renderFileActions,
    importForms,
    stage: s.stage,
    describing,
    answered: s.answered,
    offerCard,
    progressCard,
    overlays,
  };
}
