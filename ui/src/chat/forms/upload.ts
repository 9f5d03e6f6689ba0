// One form upload: inspect the chosen files, check the batch, ask for the practice and the consent,
// then send the files one by one to the reading service. Nothing leaves the machine before both
// questions are answered yes.
import { errorText } from '../../core';
import {
  grantOf,
  inspectionOf,
  isSendable,
  MAX_FILES_PER_UPLOAD,
  MAX_UPLOAD_BYTES,
  parseOutcomeOf,
  type FileOutcome,
  type GrantAnswer,
  type InspectionAnswer,
  type ParseAnswer,
  type PdfInspection,
  type Stage,
  type UploadOutcome,
} from './fileActions';
import type { ActiveConnection } from '../../core';

export interface ConsentQuestion {
  send: PdfInspection[];
  refused: PdfInspection[];
}

export interface UploadSteps {
  call<T>(name: string, args: Record<string, unknown>): Promise<T>;
  confirmTarget(): Promise<ActiveConnection | null>;
  askConsent(question: ConsentQuestion): Promise<boolean>;
  setStage(stage: Stage | null): void;
  // Once consent is given: what the chat knew of these files is stale.
  onSending(): void;
}

function sameSet(a: readonly string[], b: readonly string[]): boolean {
  const left = new Set(a);
  const right = new Set(b);
  return left.size === right.size && [...left].every((x) => right.has(x));
}

export async function runUpload(refIds: readonly string[], sessionId: string, steps: UploadSteps): Promise<UploadOutcome> {
  try {
    steps.setStage('reading');
    const answered = (await steps.call<InspectionAnswer[] | null>('forms_inspect_refs', { refIds: [...refIds], sessionId })) ?? [];
    const files = answered.map(inspectionOf);
    if (
      !sameSet(
        files.map((f) => f.refId),
        refIds,
      )
    )
      return { kind: 'inspection_mismatch' };

    const send = files.filter(isSendable);
    const refused = files.filter((f) => !isSendable(f));
    if (send.length === 0) return { kind: 'nothing_to_send', refused };
    const bytes = send.reduce((sum, f) => sum + f.bytes, 0);
    if (send.length > MAX_FILES_PER_UPLOAD || bytes > MAX_UPLOAD_BYTES)
      return {
        kind: 'over_budget',
        actualBytes: bytes,
        limitBytes: MAX_UPLOAD_BYTES,
        actualCount: send.length,
        limitCount: MAX_FILES_PER_UPLOAD,
        refused,
      };

    steps.setStage(null);
    const target = await steps.confirmTarget();
    if (!target) return { kind: 'no_target' };
    if (!(await steps.askConsent({ send, refused }))) return { kind: 'cancelled' };

    steps.setStage('sending');
    steps.onSending();
    let grantId: string;
    try {
      const grant = grantOf(await steps.call<GrantAnswer>('forms_grant_consent', { refIds: send.map((f) => f.refId), sessionId }));
      if (!grant.granted) return { kind: 'not_granted', code: grant.code, reason: grant.reason };
      grantId = grant.grantId;
    } catch (reason) {
      return { kind: 'not_granted', code: null, reason: errorText(reason) };
    }

    const results: { file: PdfInspection; outcome: FileOutcome }[] = [];
    for (const file of send) {
      steps.setStage('parsing');
      let outcome: FileOutcome;
      try {
        outcome = parseOutcomeOf(await steps.call<ParseAnswer>('forms_parse_pdf', { refId: file.refId, sessionId, grantId }));
      } catch (reason) {
        outcome = { kind: 'failed', reason: errorText(reason), code: null, maxBytes: null };
      }
      results.push({ file, outcome });
    }
    return { kind: 'done', results, refused };
  } finally {
    steps.setStage(null);
  }
}
