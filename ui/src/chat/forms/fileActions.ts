// The rules of file actions and the form upload, as pure functions: which actions a dropped file
// offers, the inspections the native side answers, the batch limits, the offer above the composer and
// the notices an upload leaves.
import { CONNECTION_ERROR_CODES, connectionErrorText } from '../../connections';
import { formatMegabytes, formatNumber, t, tCount } from '../../i18n';
import { importRecordOf, stripSpecialFences } from '../../core';
import { resultText } from '../../core';
import type { ContentBlock } from '../../core';

export const IMPORT_FORMS_ACTION = 'vireon.import_forms';
// The actions whose front end is built; the native side may name others.
const READY_ACTIONS = new Set([IMPORT_FORMS_ACTION]);

export const MIB = 1024 * 1024;
export const MAX_FILE_BYTES = 10 * MIB;
export const MAX_FILES_PER_UPLOAD = 50;
export const MAX_UPLOAD_BYTES = 200 * MIB;

export interface FileActionAnswer {
  id: string;
  integration?: string;
  label_key: string;
  ref_ids_applicable: string[];
}

export interface OfferedAction {
  id: string;
  label: string;
}

// The actions per reference: ready ones with a text, for the references they apply to.
export function actionsByRef(answer: readonly FileActionAnswer[], refIds: readonly string[]): Map<string, OfferedAction[]> {
  const byRef = new Map<string, OfferedAction[]>(refIds.map((id) => [id, []]));
  for (const action of answer) {
    if (!READY_ACTIONS.has(action.id)) continue;
    const label = t(action.label_key);
    if (label === action.label_key) continue;
    for (const refId of action.ref_ids_applicable ?? []) byRef.get(refId)?.push({ id: action.id, label });
  }
  return byRef;
}

export interface PdfInspection {
  refId: string;
  name: string;
  bytes: number;
  tooLarge: boolean;
  isPdf: boolean;
  unreadable: string | null;
  fromFolder: string | null;
}

export interface InspectionAnswer {
  ref_id: string | null;
  name: string;
  bytes: number;
  too_large: boolean;
  is_pdf: boolean;
  unreadable?: string | null;
  from_folder?: string | null;
}

export function inspectionOf(a: InspectionAnswer): PdfInspection {
  return {
    refId: a.ref_id ?? '',
    name: a.name,
    bytes: a.bytes,
    tooLarge: a.too_large,
    isPdf: a.is_pdf,
    unreadable: a.unreadable ?? null,
    fromFolder: a.from_folder ?? null,
  };
}

export function isSendable(f: PdfInspection): boolean {
  return f.unreadable === null && f.isPdf && !f.tooLarge && f.bytes <= MAX_FILE_BYTES;
}

// A size as the consent dialog shows it: whole kilobytes below one megabyte, else one decimal.
export function sizeText(bytes: number): string {
  if (bytes < MIB) return `${formatNumber(Math.max(1, Math.round(bytes / 1024)))} KB`;
  return formatMegabytes(bytes, 1);
}

// Why a file will not be sent.
export function refusalReason(f: PdfInspection): string {
  if (f.unreadable !== null) return t('localActions.upload.unreadable');
  if (!f.isPdf) return t('localActions.upload.notPdf');
  return t('localActions.upload.tooLarge', { size: sizeText(f.bytes) });
}

export type Stage = 'reading' | 'sending' | 'parsing';

export type FileOutcome =
  | { kind: 'planned'; planId: string; pages: number }
  | { kind: 'refused'; code: string; message: string }
  | { kind: 'failed'; reason: string; code: string | null; maxBytes: number | null };

export type UploadOutcome =
  | { kind: 'not_ready' }
  | { kind: 'inspection_mismatch' }
  | { kind: 'nothing_to_send'; refused: PdfInspection[] }
  | { kind: 'over_budget'; actualBytes: number; limitBytes: number; actualCount: number; limitCount: number; refused: PdfInspection[] }
  | { kind: 'no_target' }
  | { kind: 'cancelled' }
  | { kind: 'not_granted'; code: string | null; reason: string | null }
  | { kind: 'done'; results: { file: PdfInspection; outcome: FileOutcome }[]; refused: PdfInspection[] };

export interface GrantAnswer {
  ok?: boolean;
  grant_id?: string | null;
  error_code?: string | null;
}

export type GrantResult = { granted: true; grantId: string } | { granted: false; code: string | null; reason: string | null };

export function grantOf(answer: GrantAnswer | null | undefined): GrantResult {
  if (answer?.ok === true && answer.grant_id) return { granted: true, grantId: answer.grant_id };
  if (answer?.ok === false && answer.error_code) return { granted: false, code: answer.error_code, reason: null };
  return { granted: false, code: null, reason: 'forms_grant_consent answered outside its contract' };
}

export interface ParseAnswer {
  ok?: boolean;
  error_code?: string | null;
  max_bytes?: number | null;
  refused?: { code?: string; message?: string } | null;
  plan_id?: string | null;
  pages?: number | null;
}

export function parseOutcomeOf(answer: ParseAnswer | null | undefined): FileOutcome {
  if (answer?.refused) return { kind: 'refused', code: answer.refused.code ?? '', message: answer.refused.message ?? '' };
  if (answer?.ok === false || answer?.error_code) {
    const code = answer.error_code ?? null;
    return { kind: 'failed', reason: `the import service answered ${code ?? 'without a code'}`, code, maxBytes: answer.max_bytes ?? null };
  }
  if (answer?.plan_id) return { kind: 'planned', planId: answer.plan_id, pages: answer.pages ?? 0 };
  return { kind: 'failed', reason: 'the import service answered without a plan', code: null, maxBytes: null };
}

const REFUSAL_CODES = ['unreadable_pdf', 'no_text_layer', 'rotated_page', 'unsupported_page_size', 'field_outside_pages', 'duplicate_field_name'];
const FAILURE_CODES = [
  'unauthenticated',
  'invalid_request',
  'rate_limited',
  'parse_not_configured',
  'ticket_failed',
  'service_unavailable',
  'not_found',
  'length_required',
  'bad_content_length',
  'not_a_pdf',
  'internal',
];

function fileNotice(name: string, outcome: FileOutcome): string | null {
  const u = 'localActions.upload.';
  if (outcome.kind === 'planned') return null;
  if (outcome.kind === 'refused') return REFUSAL_CODES.includes(outcome.code) ? t(`${u}refusal.${outcome.code}`, { name }) : t(`${u}outcome.refused`, { name });
  if (outcome.code === 'too_large')
    return outcome.maxBytes !== null
      ? t(`${u}failure.too_large`, { name, max: Math.round(outcome.maxBytes / MIB) })
      : t(`${u}outcome.tooLargeNoLimit`, { name });
  if (outcome.code !== null && FAILURE_CODES.includes(outcome.code)) return t(`${u}failure.${outcome.code}`, { name });
  return t(`${u}outcome.failed`, { name });
}

// The texts an upload leaves, shown together in the notice pill.
export function noticesOf(outcome: UploadOutcome): string[] {
  const u = 'localActions.upload.outcome.';
  switch (outcome.kind) {
    case 'done':
      return outcome.results.flatMap(({ file, outcome: o }) => fileNotice(file.name, o) ?? []);
    case 'not_granted':
      if (outcome.code === 'file_unavailable') return [t(`${u}fileUnavailable`)];
      if (outcome.code !== null && (CONNECTION_ERROR_CODES as readonly string[]).includes(outcome.code)) return [connectionErrorText(outcome.code)];
      return [t(`${u}notGranted`)];
    case 'inspection_mismatch':
      return [t(`${u}mismatch`)];
    case 'nothing_to_send':
      return [t(`${u}nothingToSend`)];
    case 'over_budget':
      return [
        tCount(`${u}overBudget`, outcome.actualCount, {
          maxCount: outcome.limitCount,
          size: formatNumber(Math.ceil(outcome.actualBytes / MIB)),
          maxSize: formatNumber(Math.round(outcome.limitBytes / MIB)),
        }),
      ];
    default:
      return [];
  }
}

// ---- The offer above the composer ----

export interface OfferMessage {
  id: string;
  role: string;
  content: ContentBlock[];
  optimistic?: boolean;
}

export interface Offer {
  source: 'proposal' | 'lastPdfs' | 'drop';
  files: PdfInspection[];
}

const DECLINE_FENCE = /```form-import-declined/;
const ANSWERS_FENCE = /^```form-import-answers/m;

function texts(m: OfferMessage): string[] {
  return m.content.filter((b) => b.type === 'text' && typeof b.text === 'string').map((b) => b.text as string);
}

function isDecline(m: OfferMessage): boolean {
  return texts(m).some((x) => DECLINE_FENCE.test(x));
}

// A recorded verdict after which importing the same files again is not safe.
function isUnsafeVerdict(m: OfferMessage): boolean {
  return texts(m).some((x) => {
    const record = importRecordOf(x) as { safe_to_retry?: unknown } | undefined;
    return typeof record === 'object' && record !== null && record.safe_to_retry === false;
  });
}

function holdsAnswers(m: OfferMessage): boolean {
  return texts(m).some((x) => ANSWERS_FENCE.test(x));
}

function hasVisibleText(m: OfferMessage): boolean {
  return m.role === 'user' && texts(m).some((x) => stripSpecialFences(x).trim() !== '');
}

// The files named by the chat's tool results, by reference.
function toolResultFiles(messages: readonly OfferMessage[]): Map<string, { name?: string; bytes?: number }> {
  const found = new Map<string, { name?: string; bytes?: number }>();
  for (const m of messages)
    for (const b of m.content) {
      if (b.type !== 'tool_result') continue;
      let parsed: unknown;
      try {
        parsed = JSON.parse(resultText(b));
      } catch {
        continue;
      }
      const files = (parsed as { files?: unknown } | null)?.files;
      if (!Array.isArray(files)) continue;
      for (const f of files)
        if (f && typeof f === 'object' && typeof (f as { ref_id?: unknown }).ref_id === 'string') {
          const { ref_id, name, bytes } = f as { ref_id: string; name?: unknown; bytes?: unknown };
          found.set(ref_id, { name: typeof name === 'string' ? name : undefined, bytes: typeof bytes === 'number' ? bytes : undefined });
        }
    }
  return found;
}

function plainFile(refId: string, name: string, bytes: number): PdfInspection {
  return { refId, name, bytes, tooLarge: bytes > MAX_FILE_BYTES, isPdf: true, unreadable: null, fromFolder: null };
}

// The model's latest proposal of the form import, unless something after it (or a decline just before
// it) has settled the question. Undefined: no proposal stands; the last PDFs may be offered then.
function proposalOffer(messages: readonly OfferMessage[], known: ReadonlyMap<string, PdfInspection>): Offer | undefined {
  for (let i = messages.length - 1; i >= 0; i--) {
    const use = [...messages[i].content].reverse().find((b) => b.type === 'tool_use' && b.name === 'file_action_propose');
    if (!use) continue;
    const input = (use.input ?? {}) as { action_id?: unknown; ref_ids?: unknown };
    const refIds = Array.isArray(input.ref_ids) ? input.ref_ids.filter((r): r is string => typeof r === 'string' && r !== '') : [];
    if (input.action_id !== IMPORT_FORMS_ACTION || refIds.length === 0) return undefined;
    const after = messages.slice(i + 1);
    if (after.some((m) => isUnsafeVerdict(m) || holdsAnswers(m) || isDecline(m))) return undefined;
    for (let j = i - 1; j >= 0; j--) {
      if (hasVisibleText(messages[j])) break;
      if (isDecline(messages[j])) return undefined;
    }
    const named = toolResultFiles(messages);
    const files = refIds.map((refId) => known.get(refId) ?? plainFile(refId, named.get(refId)?.name ?? refId, named.get(refId)?.bytes ?? 0));
    return { source: 'proposal', files };
  }
  return undefined;
}

function isPdfBlock(b: ContentBlock): boolean {
  if (b.type === 'document') return b.source?.media_type === 'application/pdf' && typeof b.source.data === 'string';
  if (b.type === 'image') return b.image?.media_type === 'application/pdf' && typeof b.image.base64 === 'string';
  return false;
}

function decodedSize(base64: string): number {
  return Math.floor((base64.replace(/=+$/, '').length * 3) / 4);
}

// The PDFs of the person's last stored message that holds any, as stored-message references.
function lastPdfsOffer(messages: readonly OfferMessage[]): Offer | null {
  for (let i = messages.length - 1; i >= 0; i--) {
    const m = messages[i];
    if (m.role !== 'user' || m.optimistic) continue;
    const blocks = m.content.filter(isPdfBlock);
    if (blocks.length === 0) continue;
    if (messages.slice(i + 1).some((x) => isUnsafeVerdict(x) || isDecline(x))) return null;
    const files = blocks.map((b, n) => {
      const name = typeof b.title === 'string' && b.title !== '' ? b.title : `Dokument ${n + 1}.pdf`;
      return plainFile(`msg:${m.id}:${n}`, name, decodedSize(b.source?.data ?? b.image?.base64 ?? ''));
    });
    return { source: 'lastPdfs', files };
  }
  return null;
}

// The PDFs of a drop the composer could not take (more files than a message holds), once inspected.
function heldOffer(held: readonly string[], known: ReadonlyMap<string, PdfInspection>): Offer | null {
  const files = held.flatMap((refId) => known.get(refId) ?? []);
  return files.length > 0 ? { source: 'drop', files } : null;
}

// What the offer card shows: the proposal, else the PDFs of a drop too large for a message, else the
// last PDFs, without the answered references; nothing while a turn streams or when no file is left.
export function offerOf(
  messages: readonly OfferMessage[],
  {
    streaming,
    answered,
    known,
    held = [],
  }: { streaming: boolean; answered: ReadonlySet<string>; known: ReadonlyMap<string, PdfInspection>; held?: readonly string[] },
): Offer | null {
  if (streaming) return null;
  const proposal = proposalOffer(messages, known);
  const offer = proposal === undefined ? (heldOffer(held, known) ?? lastPdfsOffer(messages)) : proposal;
  if (!offer) return null;
  const files = offer.files.filter((f) => !answered.has(f.refId));
  return files.length > 0 ? { ...offer, files } : null;
}

// The record of a declined offer, stored in the chat as an assistant message (never shown as text).
export function declineContent(refs: readonly string[]): ContentBlock[] {
  return [{ type: 'text', text: '```form-import-declined\n' + JSON.stringify({ refs }) + '\n```' }];
}
