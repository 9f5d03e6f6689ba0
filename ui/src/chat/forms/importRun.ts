// The form import's run protocol (one JSON record per line), its line texts, the import verdict and
// what the chat's console and answers card derive from them. Pure: no React, no bridge.
import { importRecordOf } from '../../core';
import { resultText } from '../../core';
import type { ContentBlock } from '../../core';

type T = (key: string, values?: Record<string, string | number>) => string;
// A text about a count in the plural form the count takes, the count under the placeholder `name`.
type TCount = (key: string, count: number, values?: Record<string, string | number>, name?: string) => string;

export const PROTOCOL_VERSION = 1;

export const FORM_STATUSES = ['planned', 'imported', 'updated', 'refused', 'failed', 'not_attempted'] as const;
export type FormStatus = (typeof FORM_STATUSES)[number];
export const RELOAD_KINDS = ['not_needed', 'server', 'schemaversion', 'failed'] as const;
export type ReloadKind = (typeof RELOAD_KINDS)[number];

export interface BatchStart {
  event: 'batch_start';
  target: { host: string; database: string; kundennummer?: string };
  files: number;
  update: boolean;
  mode: string;
  plan_id?: string;
}
export interface FormStart {
  event: 'form_start';
  file: string;
  i: number;
  n: number;
}
export interface FormDone {
  event: 'form_done';
  file: string;
  i: number;
  n: number;
  status: FormStatus;
  fields: number;
  kommandos: number;
  undecided: number;
  kept_edited: number;
  pages: number;
  kuerzel: string;
  title: string;
  reason: string;
}
export interface Prefill {
  event: 'prefill';
  file: string;
  feldname: string;
  command: string;
  page: number;
  index: number;
}
export interface Question {
  event: 'question';
  kind: string;
  file: string;
  suggested: string | null;
  title: string | null;
}
export interface BatchDone {
  event: 'batch_done';
  counts: Partial<Record<FormStatus, number>>;
  needs_owner: number;
  reload: ReloadKind;
}
export type ProtocolRecord = BatchStart | FormStart | FormDone | Prefill | Question | BatchDone;

export type ProtocolLine =
  { kind: 'record'; record: ProtocolRecord; line: string } | { kind: 'raw'; line: string } | { kind: 'unsupported'; version: number | null; line: string };

type Obj = Record<string, unknown>;
const isObj = (x: unknown): x is Obj => typeof x === 'object' && x !== null && !Array.isArray(x);
const isNum = (x: unknown): x is number => typeof x === 'number' && Number.isFinite(x);
const isText = (x: unknown): x is string => typeof x === 'string';

// A field that must be present with the right type: undefined marks a misfit.
function need<V>(o: Obj, key: string, ok: (x: unknown) => x is V): V | undefined {
  return ok(o[key]) ? (o[key] as V) : undefined;
}
// A field with a default: absent takes the default, present with the wrong type is a misfit.
function withDefault<V>(o: Obj, key: string, ok: (x: unknown) => x is V, fallback: V): V | undefined {
  if (!(key in o) || o[key] === undefined) return fallback;
  return ok(o[key]) ? (o[key] as V) : undefined;
}
const textOrNull = (x: unknown): x is string | null => x === null || typeof x === 'string';

function readRecord(o: Obj): ProtocolRecord | null {
  switch (o.event) {
    case 'batch_start': {
      const target = o.target;
      if (!isObj(target) || !isText(target.host) || !isText(target.database)) return null;
      if (target.kundennummer !== undefined && target.kundennummer !== null && !isText(target.kundennummer)) return null;
      const files = need(o, 'files', isNum);
      const update = need(o, 'update', (x): x is boolean => typeof x === 'boolean');
      const mode = need(o, 'mode', isText);
      if (files === undefined || update === undefined || mode === undefined) return null;
      // The plan id is optional: an empty one counts as none, another type does not fit.
      if (o.plan_id !== undefined && o.plan_id !== null && !isText(o.plan_id)) return null;
      const record: BatchStart = { event: 'batch_start', target: { host: target.host, database: target.database }, files, update, mode };
      if (isText(target.kundennummer)) record.target.kundennummer = target.kundennummer;
      if (isText(o.plan_id) && o.plan_id !== '') record.plan_id = o.plan_id;
      return record;
    }
    case 'form_start': {
      const file = need(o, 'file', isText);
      const i = need(o, 'i', isNum);
      const n = need(o, 'n', isNum);
      if (file === undefined || i === undefined || n === undefined) return null;
      return { event: 'form_start', file, i, n };
    }
    case 'form_done': {
      const file = need(o, 'file', isText);
      const i = need(o, 'i', isNum);
      const n = need(o, 'n', isNum);
      const status = need(o, 'status', (x): x is FormStatus => (FORM_STATUSES as readonly unknown[]).includes(x));
      const nums = ['fields', 'kommandos', 'undecided', 'kept_edited', 'pages'].map((k) => withDefault(o, k, isNum, 0));
      const texts = ['kuerzel', 'title', 'reason'].map((k) => withDefault(o, k, isText, ''));
      if (file === undefined || i === undefined || n === undefined || status === undefined) return null;
      if (nums.some((x) => x === undefined) || texts.some((x) => x === undefined)) return null;
      const [fields, kommandos, undecided, kept_edited, pages] = nums as number[];
      const [kuerzel, title, reason] = texts as string[];
      return { event: 'form_done', file, i, n, status, fields, kommandos, undecided, kept_edited, pages, kuerzel, title, reason };
    }
    case 'prefill': {
      const file = need(o, 'file', isText);
      const feldname = need(o, 'feldname', isText);
      const command = need(o, 'command', isText);
      const page = withDefault(o, 'page', isNum, 0);
      const index = withDefault(o, 'index', isNum, 0);
      if ([file, feldname, command, page, index].some((x) => x === undefined)) return null;
      return { event: 'prefill', file: file!, feldname: feldname!, command: command!, page: page!, index: index! };
    }
    case 'question': {
      const kind = need(o, 'kind', isText);
      const file = need(o, 'file', isText);
      if (kind === undefined || file === undefined || !textOrNull(o.suggested) || !textOrNull(o.title)) return null;
      return { event: 'question', kind, file, suggested: o.suggested, title: o.title };
    }
    case 'batch_done': {
      const counts = withDefault(o, 'counts', isObj, {});
      // The connector reports whether an owner is needed as true or false; read that as 1 or 0.
      const owner = withDefault(o, 'needs_owner', (x): x is number | boolean => isNum(x) || typeof x === 'boolean', 0);
      const reload = need(o, 'reload', (x): x is ReloadKind => (RELOAD_KINDS as readonly unknown[]).includes(x));
      if (counts === undefined || owner === undefined || reload === undefined) return null;
      const read: Partial<Record<FormStatus, number>> = {};
      for (const status of FORM_STATUSES) {
        if (!(status in counts)) continue;
        if (!isNum(counts[status])) return null;
        read[status] = counts[status] as number;
      }
      return { event: 'batch_done', counts: read, needs_owner: Number(owner), reload };
    }
    default:
      return null;
  }
}

export function parseLine(line: string): ProtocolLine {
  let parsed: unknown;
  try {
    parsed = JSON.parse(line);
  } catch {
    return { kind: 'raw', line };
  }
  if (!isObj(parsed)) return { kind: 'raw', line };
  if (parsed.v !== PROTOCOL_VERSION) return { kind: 'unsupported', version: isNum(parsed.v) ? parsed.v : null, line };
  const record = readRecord(parsed);
  return record ? { kind: 'record', record, line } : { kind: 'raw', line };
}

// Every non-blank line of the protocol, read; a text may hold several lines.
export function parseProtocol(lines: readonly string[]): ProtocolLine[] {
  return lines
    .flatMap((l) => l.split(/\r?\n/))
    .filter((l) => l.trim() !== '')
    .map(parseLine);
}

const count = (counts: Partial<Record<FormStatus, number>>, status: FormStatus) => counts[status] ?? 0;

export function writtenOf(done: BatchDone): number {
  return count(done.counts, 'imported') + count(done.counts, 'updated');
}

export function lineText(line: ProtocolLine, t: T, tCount?: TCount): string {
  if (line.kind === 'raw') return line.line;
  if (line.kind === 'unsupported') return t('localActions.import.unsupportedVersion', { version: line.version ?? t('localActions.import.versionAbsent') });
  const r = line.record;
  const k = 'localActions.import.';
  switch (r.event) {
    case 'batch_start': {
      const key = `${k}batchStart.${r.update ? 'update' : 'create'}`;
      const where = { database: r.target.database, host: r.target.host };
      return tCount ? tCount(key, r.files, where, 'files') : t(key, { files: r.files, ...where });
    }
    case 'prefill':
      return t(`${k}prefill`, { feldname: r.feldname, page: r.page, file: r.file, command: r.command });
    case 'form_start':
      return t(`${k}formStart`, { index: r.i, total: r.n, file: r.file });
    case 'form_done':
      return t(`${k}formDone.${r.status}`, {
        index: r.i,
        total: r.n,
        file: r.file,
        kuerzel: r.kuerzel,
        fields: r.fields,
        kommandos: r.kommandos,
        undecided: r.undecided,
        keptEdited: r.kept_edited,
        reason: r.reason,
      });
    case 'question': {
      const kind = r.kind === 'kuerzel' || r.kind === 'existing_form' ? r.kind : 'unknown';
      return t(`${k}question.${kind}`, { file: r.file, suggested: r.suggested ?? '' });
    }
    case 'batch_done': {
      const c = r.counts;
      const written = writtenOf(r);
      const values = {
        written,
        planned: count(c, 'planned'),
        refused: count(c, 'refused'),
        failed: count(c, 'failed'),
        notAttempted: count(c, 'not_attempted'),
        notWritten: count(c, 'refused') + count(c, 'failed') + count(c, 'not_attempted') + count(c, 'planned'),
        reload: t(`${k}reload.${r.reload}`),
      };
      return t(`${k}batchDone.${written > 0 ? 'partial' : 'nothingWritten'}`, values);
    }
  }
}

// ---- The verdict of an approved import -------------------------------------------------------------

export interface Mismatch {
  kind: 'Create' | 'Update';
  entity_type: string;
  expected: number;
  found: number;
}
export interface Verdict {
  outcome: string;
  imported: boolean;
  safe_to_retry: boolean;
  ident: number | null;
  status: number | null;
  idents: number[] | null;
  mismatches: Mismatch[] | null;
  kuerzel: string | null;
  title: string | null;
  // The practice server the live write could not reach, by the host and port it tried.
  server: { host: string; port: number } | null;
}

export const KNOWN_OUTCOMES = [
  'live_landed',
  'verify_wrote_but_not_found',
  'verify_refused_nothing_written',
  'verify_wrote_despite_refusal',
  'verify_read_back_failed',
  'verify_no_response',
  'live_plan_already_sent',
  'live_import_in_flight',
  'live_server_updating',
  'live_server_status_unconfirmed',
  'live_server_unreachable',
  'live_server_https_only',
  'live_server_auth_rejected',
  'live_server_not_found',
  'live_server_error',
  'verify_practice_changed',
  'verify_practice_unconfirmed',
  'verify_many_of_ours',
  'verify_incomplete',
  'verify_no_baseline',
  'live_plan_expired',
  'live_spec_unreadable',
  'live_spec_invalid',
  'live_no_identity',
  'live_no_target',
  'live_connection_unreadable',
  'decision_no_answer',
  'decision_update_not_an_import',
  'decision_no_kuerzel',
] as const;

const nonBlank = (x: unknown): x is string => typeof x === 'string' && x.trim() !== '';

function mismatchesOf(x: unknown): Mismatch[] | null {
  if (!Array.isArray(x) || x.length === 0) return null;
  const read: Mismatch[] = [];
  for (const m of x) {
    if (!isObj(m) || (m.kind !== 'Create' && m.kind !== 'Update') || !nonBlank(m.entity_type) || !isNum(m.expected) || !isNum(m.found)) return null;
    read.push({ kind: m.kind, entity_type: m.entity_type, expected: m.expected, found: m.found });
  }
  return read;
}

// A verdict from an object, or from the JSON text in its `result` field; null when neither reads.
export function verdictOf(x: unknown): Verdict | null {
  if (!isObj(x)) return null;
  if (!nonBlank(x.outcome) || typeof x.imported !== 'boolean' || typeof x.safe_to_retry !== 'boolean') {
    if (typeof x.result !== 'string') return null;
    try {
      return verdictOf(JSON.parse(x.result));
    } catch {
      return null;
    }
  }
  const idents = Array.isArray(x.idents) && x.idents.length > 0 && x.idents.every(isNum) ? (x.idents as number[]) : null;
  return {
    outcome: x.outcome,
    imported: x.imported,
    safe_to_retry: x.safe_to_retry,
    ident: isNum(x.ident) ? x.ident : null,
    status: isNum(x.status) ? x.status : null,
    idents,
    mismatches: mismatchesOf(x.mismatches),
    kuerzel: nonBlank(x.kuerzel) ? x.kuerzel : null,
    title: nonBlank(x.title) ? x.title : null,
    server: nonBlank(x.server_host) && isNum(x.server_port) ? { host: x.server_host, port: x.server_port } : null,
  };
}

// A practice that declares "offline" writes through the connector itself: its answer carries no
// verdict, only the write's own report (the tool result's text), which counts the forms it committed. Such an answer must not
// read as "nothing written" (the person would import the same forms again): the number committed, or
// null when the answer reports no committed form.
export function committedForms(x: unknown): number | null {
  if (typeof x === 'string') {
    try {
      return committedForms(JSON.parse(x));
    } catch {
      return null;
    }
  }
  if (!isObj(x)) return null;
  if (x.dry_run === false && isNum(x.created)) return x.created > 0 ? x.created : null;
  if (typeof x.result !== 'string') return null;
  try {
    return committedForms(JSON.parse(x.result));
  } catch {
    return null;
  }
}

// `host` is the practice's host the protocol named: a server that could not be reached is named by the
// host and port the write tried, else by that host.
export function verdictText(v: Verdict, t: T, host?: string | null): string {
  const k = 'localActions.import.verdict.';
  if (v.outcome === 'live_server_unreachable' && v.server) return t(`${k}live_server_unreachable_on`, { host: v.server.host, port: String(v.server.port) });
  if (v.outcome === 'live_server_unreachable' && host) return t(`${k}live_server_unreachable_at`, { host });
  if (v.outcome === 'live_landed' && v.kuerzel) return t(`${k}live_landed_named`, { kuerzel: v.kuerzel, title: v.title ?? v.kuerzel });
  const values = {
    ident: v.ident ?? '',
    status: v.status ?? '',
    code: v.outcome,
    idents: (v.idents ?? []).join(', '),
    count: v.idents?.length ?? 0,
    gaps: (v.mismatches ?? []).map((m) => `${m.entity_type} ${m.found}/${m.expected}`).join(', '),
  };
  const known = (KNOWN_OUTCOMES as readonly string[]).includes(v.outcome);
  return t(`${k}${known ? v.outcome : 'unknown'}`, values);
}

// Why an approved import was not written when it gave no verdict: the approval's own outcome in the
// person's words, else what the import said, with what to do.
const REFUSALS = ['no_target', 'no_customer_number', 'not_shown', 'timed_out', 'never_answered', 'withdrawn', 'denied', 'practice_changed'] as const;

export function refusalReason(result: { content?: string; data?: unknown } | null | undefined, t: T): string {
  const approval = isObj(result?.data) && isObj(result.data.write_approval) ? result.data.write_approval : null;
  const outcome = approval && typeof approval.outcome === 'string' ? approval.outcome : null;
  if (outcome && (REFUSALS as readonly string[]).includes(outcome)) return t(`localActions.import.card.why.${outcome}`);
  const said = result?.content?.trim() ? result.content.trim() : t('localActions.import.card.noReason');
  return t('localActions.import.card.refusedReason', { reason: said });
}

// An outcome this version does not know is never an invitation to try again.
export function safeToRetry(v: Verdict): boolean {
  return v.safe_to_retry && (KNOWN_OUTCOMES as readonly string[]).includes(v.outcome);
}

// ---- An import record in the chat ------------------------------------------------------------------

export interface ImportRecord {
  verdict: Verdict;
  runLines: string[];
  planId: string | null;
}

export function importRecordFrom(x: unknown): ImportRecord | null {
  const verdict = verdictOf(x);
  if (!verdict || !isObj(x)) return null;
  const lines = Array.isArray(x.run_lines) ? x.run_lines.filter(isText) : [];
  return { verdict, runLines: lines, planId: nonBlank(x.plan_id) ? x.plan_id : null };
}

// ---- What the chat holds -----------------------------------------------------------------------------

export interface ChatMessageShape {
  id: string;
  role: string;
  content: ContentBlock[] | string;
}

const blocksOf = (m: ChatMessageShape): ContentBlock[] => (Array.isArray(m.content) ? m.content : []);
const textsOf = (m: ChatMessageShape): string[] =>
  typeof m.content === 'string'
    ? [m.content]
    : blocksOf(m)
        .filter((b) => b.type === 'text' && typeof b.text === 'string')
        .map((b) => b.text as string);

function jsonOf(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

// The `events` text of a tool result, directly or inside the JSON text of its `result`.
function eventsOf(block: ContentBlock): string | null {
  const parsed = jsonOf(resultText(block));
  if (!isObj(parsed)) return null;
  if (nonBlank(parsed.events)) return parsed.events;
  if (typeof parsed.result === 'string') {
    const inner = jsonOf(parsed.result);
    if (isObj(inner) && nonBlank(inner.events)) return inner.events;
  }
  return null;
}

// A fenced verdict anywhere in a text (a model's answer may hold more than the fence).
const VERDICT_FENCE = /```form-import-verdict[ \t]*\n([\s\S]*?)\n```/;

function recordInText(text: string): unknown {
  const whole = importRecordOf(text);
  if (whole !== undefined) return whole;
  const m = VERDICT_FENCE.exec(text);
  return m ? jsonOf(m[1]) : undefined;
}

export interface SavedProtocol {
  lines: string[];
  // Position of the message holding the tool result.
  at: number;
}

export function savedProtocol(messages: readonly ChatMessageShape[]): SavedProtocol | null {
  for (let at = messages.length - 1; at >= 0; at--) {
    const blocks = blocksOf(messages[at]);
    for (let b = blocks.length - 1; b >= 0; b--) {
      if (blocks[b].type !== 'tool_result') continue;
      const events = eventsOf(blocks[b]);
      if (events !== null) return { lines: events.split(/\r?\n/), at };
    }
  }
  return null;
}

// The latest verdict recorded after position `after`: a tool result that reads as one, or a text
// with a verdict fence.
export function chatVerdict(messages: readonly ChatMessageShape[], after: number): Verdict | null {
  for (let at = messages.length - 1; at > after; at--) {
    const m = messages[at];
    for (const block of [...blocksOf(m)].reverse()) {
      if (block.type !== 'tool_result') continue;
      const verdict = verdictOf(jsonOf(resultText(block)));
      if (verdict) return verdict;
    }
    for (const text of [...textsOf(m)].reverse()) {
      const record = recordInText(text);
      if (record !== undefined) {
        const verdict = verdictOf(record);
        if (verdict) return verdict;
      }
    }
  }
  return null;
}

// The plan ids carried by the chat's import records.
export function recordedPlanIds(messages: readonly ChatMessageShape[]): Set<string> {
  const ids = new Set<string>();
  for (const m of messages)
    for (const text of textsOf(m)) {
      const record = recordInText(text);
      const planId = isObj(record) ? record.plan_id : undefined;
      if (nonBlank(planId)) ids.add(planId);
    }
  return ids;
}

export function planIdOf(lines: readonly ProtocolLine[]): string | null {
  for (const l of lines) if (l.kind === 'record' && l.record.event === 'batch_start') return l.record.plan_id ?? null;
  return null;
}

export function batchStartOf(lines: readonly ProtocolLine[]): BatchStart | null {
  for (const l of lines) if (l.kind === 'record' && l.record.event === 'batch_start') return l.record;
  return null;
}

export function batchDoneOf(lines: readonly ProtocolLine[]): BatchDone | null {
  for (const l of lines) if (l.kind === 'record' && l.record.event === 'batch_done') return l.record;
  return null;
}

export type ResultState = 'idle' | 'running' | 'succeeded' | 'failed' | 'stopped' | 'planned' | 'landed' | 'notLanded';

// The console's result state once it no longer follows a live run.
export function protocolState(lines: readonly ProtocolLine[]): ResultState {
  const done = batchDoneOf(lines);
  if (!done) return 'stopped';
  return writtenOf(done) > 0 ? 'succeeded' : 'planned';
}

// ---- The answers card ------------------------------------------------------------------------------

export interface Choice {
  action?: 'new';
  kuerzel?: string;
  title?: string;
  rejectedPrefills?: string[];
}

export interface Answer {
  file: string;
  action: 'new';
  kuerzel: string;
  approved_prefills: { page: number; index: number; command: string }[];
  title?: string;
  acknowledged_match?: string;
}

export const prefillKey = (p: Prefill) => `${p.page}:${p.index}`;

export interface CardModel {
  start: BatchStart | null;
  done: BatchDone | null;
  questions: Question[];
  planned: FormDone[];
  refused: FormDone[];
  prefills: Prefill[];
}

export function cardModel(lines: readonly ProtocolLine[]): CardModel {
  const records = lines.flatMap((l) => (l.kind === 'record' ? [l.record] : []));
  return {
    start: batchStartOf(lines),
    done: batchDoneOf(lines),
    questions: records.filter((r): r is Question => r.event === 'question'),
    planned: records.filter((r): r is FormDone => r.event === 'form_done' && r.status === 'planned'),
    refused: records.filter((r): r is FormDone => r.event === 'form_done' && r.status === 'refused'),
    prefills: records.filter((r): r is Prefill => r.event === 'prefill'),
  };
}

// The starting choices: a short-name question with a suggestion starts with it.
export function defaultChoices(model: CardModel): Record<string, Choice> {
  const choices: Record<string, Choice> = {};
  for (const q of model.questions) if (q.kind === 'kuerzel' && q.suggested) choices[q.file] = { kuerzel: q.suggested };
  return choices;
}

function approvedPrefills(model: CardModel, file: string, choice: Choice | undefined) {
  const rejected = new Set(choice?.rejectedPrefills ?? []);
  return model.prefills.filter((p) => p.file === file && !rejected.has(prefillKey(p))).map((p) => ({ page: p.page, index: p.index, command: p.command }));
}

export interface Answers {
  answers: Answer[];
  unanswered: string[];
  // Distinct files among the planned forms and the answers.
  count: number;
}

export function answersOf(model: CardModel, choices: Readonly<Record<string, Choice>>): Answers {
  const answers: Answer[] = [];
  const unanswered: string[] = [];
  const asked = new Set(model.questions.map((q) => q.file));
  for (const q of model.questions) {
    const choice = choices[q.file];
    const typed = choice?.kuerzel?.trim() ?? '';
    const kuerzel = typed !== '' ? typed : (q.suggested ?? '').trim();
    const known = q.kind === 'kuerzel' || q.kind === 'existing_form';
    const taken = q.kind === 'existing_form' && q.suggested ? q.suggested : null;
    if (!known || choice?.action !== 'new' || kuerzel === '' || (taken !== null && kuerzel === taken.trim())) {
      unanswered.push(q.file);
      continue;
    }
    const answer: Answer = { file: q.file, action: 'new', kuerzel, approved_prefills: approvedPrefills(model, q.file, choice) };
    const title = choice.title?.trim() ?? '';
    if (title !== '') answer.title = title;
    if (taken !== null) answer.acknowledged_match = taken;
    answers.push(answer);
  }
  for (const form of model.planned) {
    if (asked.has(form.file)) continue;
    const answer: Answer = { file: form.file, action: 'new', kuerzel: form.kuerzel, approved_prefills: approvedPrefills(model, form.file, choices[form.file]) };
    if (form.kuerzel.trim() === '') delete (answer as Partial<Answer>).kuerzel;
    answers.push(answer);
  }
  const files = new Set([...model.planned.map((f) => f.file), ...answers.map((a) => a.file)]);
  return { answers, unanswered, count: files.size };
}

// ---- The console -----------------------------------------------------------------------------------

export interface LiveRunShape {
  state: 'idle' | 'running' | 'succeeded' | 'failed' | 'stopped';
  recipeId: string | null;
  sessionId: string | null;
  lines: readonly string[];
  error: string | null;
}

export interface ConsoleModel {
  live: boolean;
  lines: ProtocolLine[];
  verdict: Verdict | null;
  state: ResultState;
  error: string | null;
}

// What the forms console shows for this chat, or null when it shows nothing. `ownVerdict` is the one
// the approved import answered while this chat was on screen; `ownEndsRun` says whether it answered the
// run shown (a later run of the plan keeps the verdict for its card, not as its end).
export function consoleModel(
  run: LiveRunShape,
  sessionId: string,
  messages: readonly ChatMessageShape[],
  ownVerdict: Verdict | null,
  recipe: string,
  ownEndsRun = true,
): ConsoleModel | null {
  const live = run.recipeId === recipe && run.state !== 'idle' && (run.sessionId === sessionId || run.sessionId === null);
  const saved = live ? null : savedProtocol(messages);
  const lines = parseProtocol(live ? run.lines : (saved?.lines ?? []));
  const planId = planIdOf(lines);
  if (planId !== null && recordedPlanIds(messages).has(planId)) return null;
  // A run that failed before its first line still shows why.
  const failedEarly = live && run.state === 'failed' && !!run.error;
  if (lines.length === 0 && !failedEarly && (!live || run.state !== 'running')) return null;
  const after = saved ? saved.at : messages.length - 1;
  const verdict = ownVerdict ?? chatVerdict(messages, after);
  // Once the approved import answered, its verdict is the run's end: the forms landed or they did not.
  const ends = verdict !== null && (verdict !== ownVerdict || ownEndsRun) && !(live && run.state === 'running');
  const state: ResultState =
    ends && verdict ? (verdict.imported ? 'landed' : 'notLanded') : live && !(run.state === 'succeeded' && lines.length > 0) ? run.state : protocolState(lines);
  return { live, lines, verdict, state, error: live ? run.error : null };
}

export function showsAnswersCard(model: ConsoleModel): boolean {
  return model.lines.length > 0 && (model.verdict === null || safeToRetry(model.verdict));
}

// ---- A batch of plans ------------------------------------------------------------------------------

export interface BatchEntryShape {
  state: LiveRunShape['state'];
  lines: readonly string[];
  error: string | null;
}

// Each plan of a batch numbers its one form [1/1]: in the batch it is the form at its place of all.
export function numberedInBatch(lines: readonly ProtocolLine[], position: number, total: number): ProtocolLine[] {
  return lines.map((l) => {
    if (l.kind !== 'record' || (l.record.event !== 'form_start' && l.record.event !== 'form_done') || l.record.n !== 1) return l;
    return { ...l, record: { ...l.record, i: position + 1, n: total } };
  });
}

export interface BatchModel {
  // One console model per plan, in the order they were run (null: the plan wrote no line yet).
  plans: (ConsoleModel | null)[];
  start: BatchStart | null;
  // Forms written by the imports the person approved here, and plans whose import was answered.
  written: number;
  answered: number;
  state: ResultState;
}

// The batch's console: every plan's own model from its protocol and the verdict its import answered.
export function batchModel(
  entries: readonly BatchEntryShape[],
  verdicts: readonly (Verdict | null | undefined)[],
  sessionId: string,
  recipe: string,
  running: boolean,
): BatchModel {
  const plans = entries.map((e, at) =>
    consoleModel({ state: e.state, recipeId: recipe, sessionId, lines: e.lines, error: e.error }, sessionId, [], verdicts[at] ?? null, recipe),
  );
  const shown = plans.filter((p): p is ConsoleModel => p !== null);
  const start = shown.map((p) => batchStartOf(p.lines)).find((s) => s !== null) ?? null;
  const answered = verdicts.filter((v) => v).length;
  const written = verdicts.filter((v) => v?.imported).length;
  const state: ResultState = running
    ? 'running'
    : answered > 0 && written === entries.length
      ? 'landed'
      : answered === entries.length
        ? 'notLanded'
        : shown.some((p) => p.state === 'planned')
          ? 'planned'
          : (shown[shown.length - 1]?.state ?? 'stopped');
  return { plans, start, written, answered, state };
}
