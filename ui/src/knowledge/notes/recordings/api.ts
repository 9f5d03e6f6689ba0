// The note-recording routes of the web platform, all through the native `recordings_request`, and
// the one reading of a failed answer as a TranscriptionError.
import { invoke } from '../../../core';
import { t } from '../../../i18n';

export const REQUEST_LIMIT_MS = 20_000;
export const CONSENT_VERSION = '2026-10-12';

export type RecordingStatus = 'awaiting_upload' | 'uploaded' | 'submitted' | 'completed' | 'failed' | 'canceled' | 'expired';
export type FailureReason = 'submit_failed' | 'fetch_error' | 'rejected' | 'no_speech' | 'unsupported_format' | 'timeout' | 'vendor_error';

export interface Recording {
  id: string;
  fileName: string;
  status: RecordingStatus;
  text: string | null;
  detectedLanguage: string | null;
  durationSec: number | null;
  sizeBytes: number | null;
  hasAudio: boolean;
  retryable: boolean;
  failureReason: FailureReason | null;
}

export interface Capability {
  enabled: boolean;
  maxBytes: number;
  maxDurationSec: number;
  languages: string[];
}

export type ErrorKind =
  | 'unauthorized'
  | 'not_found'
  | 'unavailable'
  | 'upload_failed'
  | 'invalid_state'
  | 'too_large'
  | 'unsupported_format'
  | 'too_long'
  | 'unreadable'
  | 'quota'
  | 'rate_limited'
  | 'network';

export const QUOTAS = ['user_daily', 'user_in_flight', 'org_hours', 'global_hours', 'user_prepare_daily', 'user_storage'] as const;
export type Quota = (typeof QUOTAS)[number];

export class TranscriptionError extends Error {
  constructor(
    readonly kind: ErrorKind,
    readonly quota: Quota | null = null,
  ) {
    super(`recording request failed: ${kind}${quota ? ` (${quota})` : ''}`);
    this.name = 'TranscriptionError';
  }
}

function field(body: unknown, name: string): unknown {
  return typeof body === 'object' && body !== null ? (body as Record<string, unknown>)[name] : undefined;
}

// A failed answer by its status and body ({error, details: {quota | refusal}}).
export function classify(status: number, body: unknown): TranscriptionError {
  const error = field(body, 'error');
  const details = field(body, 'details');
  const named = field(details, 'quota') ?? field(details, 'refusal');
  switch (status) {
    case 401:
      return new TranscriptionError('unauthorized');
    case 404:
      return new TranscriptionError(error === 'feature_unavailable' ? 'unavailable' : 'not_found');
    case 409:
      return new TranscriptionError(error === 'upload_missing' ? 'upload_failed' : 'invalid_state');
    case 413:
      return new TranscriptionError('too_large');
    case 415:
      return new TranscriptionError('unsupported_format');
    case 422:
      return new TranscriptionError(error === 'too_long' ? 'too_long' : 'unreadable');
    case 429:
      if (error !== 'quota_exceeded') return new TranscriptionError('rate_limited');
      return new TranscriptionError('quota', QUOTAS.includes(named as Quota) ? (named as Quota) : null);
    case 502:
    case 503:
      return new TranscriptionError('unavailable');
    default:
      return new TranscriptionError('network');
  }
}

export function errorMessage(reason: unknown): string {
  const error = reason instanceof TranscriptionError ? reason : new TranscriptionError('network');
  if (error.kind === 'quota' && error.quota) return t(`notes.recordings.quota.${error.quota}`);
  return t(`notes.recordings.errors.${error.kind}`);
}

interface Answer {
  status: number;
  body: unknown;
}

function parseBody(body: unknown): unknown {
  if (typeof body !== 'string') return body ?? null;
  if (body.trim() === '') return null;
  try {
    return JSON.parse(body);
  } catch {
    return null;
  }
}

// One request; an answer later than the limit is dropped and counts as "network", like a request
// that never completed.
export async function recordingsRequest(method: 'GET' | 'POST' | 'DELETE', path: string, body?: unknown): Promise<unknown> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new TranscriptionError('network')), REQUEST_LIMIT_MS);
  });
  let answer: Answer;
  try {
    answer = await Promise.race([invoke<Answer>('recordings_request', { method, path, body: body === undefined ? null : JSON.stringify(body) }), late]);
  } catch (reason) {
    throw reason instanceof TranscriptionError ? reason : new TranscriptionError('network');
  } finally {
    clearTimeout(timer);
  }
  const parsed = answer.status === 204 ? null : parseBody(answer.body);
  if (answer.status < 200 || answer.status >= 300) throw classify(answer.status, parsed);
  return parsed;
}

function asRecording(value: unknown): Recording | null {
  if (typeof value !== 'object' || value === null) return null;
  const v = value as Record<string, unknown>;
  if (typeof v.id !== 'string' || typeof v.status !== 'string') return null;
  const num = (x: unknown) => (typeof x === 'number' && Number.isFinite(x) ? x : null);
  return {
    id: v.id.toLowerCase(),
    fileName: typeof v.fileName === 'string' ? v.fileName : '',
    status: v.status as RecordingStatus,
    text: typeof v.text === 'string' ? v.text : null,
    detectedLanguage: typeof v.detectedLanguage === 'string' ? v.detectedLanguage : null,
    durationSec: num(v.durationSec),
    sizeBytes: num(v.sizeBytes),
    hasAudio: v.hasAudio === true,
    retryable: v.retryable === true,
    failureReason: typeof v.failureReason === 'string' ? (v.failureReason as FailureReason) : null,
  };
}

// The capability, or null when the answer lacks any of its fields (recordings are then off).
export async function readCapability(): Promise<Capability | null> {
  const body = (await recordingsRequest('GET', 'notes/transcription/capability')) as Record<string, unknown> | null;
  if (!body) return null;
  const { enabled, maxBytes, maxDurationSec, languages } = body;
  if (typeof enabled !== 'boolean' || typeof maxBytes !== 'number' || typeof maxDurationSec !== 'number' || !Array.isArray(languages)) return null;
  return { enabled, maxBytes, maxDurationSec, languages: languages.filter((l): l is string => typeof l === 'string') };
}

const seg = encodeURIComponent;

export async function prepareRecording(noteId: string, file: { id: string; fileName: string; mimeType: string; sizeBytes: number }): Promise<string> {
  const body = await recordingsRequest('POST', `notes/${seg(noteId)}/recordings`, file);
  const url = field(field(body, 'upload'), 'signedUrl');
  if (typeof url !== 'string') throw new TranscriptionError('upload_failed');
  return url;
}

export async function confirmUpload(id: string): Promise<Recording | null> {
  return asRecording(field(await recordingsRequest('POST', `notes/recordings/${seg(id)}/uploaded`), 'item'));
}

export async function transcribe(id: string, language: string, uiLocale: 'en' | 'de'): Promise<void> {
  await recordingsRequest('POST', `notes/recordings/${seg(id)}/transcribe`, { language, uiLocale, consentVersion: CONSENT_VERSION });
}

export async function audioAddress(id: string, download = false): Promise<string> {
  const url = field(await recordingsRequest('GET', `notes/recordings/${seg(id)}/audio${download ? '?download=1' : ''}`), 'url');
  if (typeof url !== 'string') throw new TranscriptionError('network');
  return url;
}

export async function listRecordings(noteId: string): Promise<Recording[]> {
  const items = field(await recordingsRequest('GET', `notes/${seg(noteId)}/recordings`), 'items');
  return Array.isArray(items) ? items.map(asRecording).filter((r): r is Recording => r !== null) : [];
}

export async function readRecording(id: string): Promise<Recording | null> {
  return asRecording(field(await recordingsRequest('GET', `notes/recordings/${seg(id)}`), 'item'));
}

export async function deleteRecording(id: string): Promise<void> {
  await recordingsRequest('DELETE', `notes/recordings/${seg(id)}`);
}

export async function downloadRecording(recording: Recording): Promise<void> {
  const signedUrl = await audioAddress(recording.id, true);
  await invoke('recording_download', { signedUrl, fileName: recording.fileName });
}
