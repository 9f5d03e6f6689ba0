// Images of notes and documents on the web platform: the image routes (through images_request), the
// page's own PUT of the bytes to the signed storage address, the polling until an image is live, and
// resolving an image for showing.
import { invoke } from '../core';
import { logger, shortId } from '../core';
import { t } from '../i18n';
import { imageMimeType, isTooLarge } from './imageChecks';
import type { ImageContainer, KeptFiles } from './keptFiles';

export const IMAGE_REQUEST_LIMIT_MS = 30_000;
export const UPLOAD_LIMIT_MS = 10 * 60_000;
export const FETCH_LIMIT_MS = 60_000;
export const POLL_LIMIT_MS = 6 * 60_000;
const POLL_DELAYS_MS = [1000, 2000, 4000, 8000];

export function pollDelay(attempt: number): number {
  return POLL_DELAYS_MS[Math.min(attempt, POLL_DELAYS_MS.length - 1)];
}

export type ImageStatus = 'awaiting_upload' | 'processing' | 'live' | 'tombstone' | 'refused';
const STATUSES: readonly string[] = ['awaiting_upload', 'processing', 'live', 'tombstone', 'refused'];

export interface ImageRecord {
  status: ImageStatus;
  refusal?: string;
  url?: string;
  width?: number;
  height?: number;
}

export interface ImagesStorage {
  supabaseUrl: string;
  anonKey: string;
}

// Asked once per page and kept; a failed ask is asked again next time.
let storage: Promise<ImagesStorage> | null = null;
export function imagesStorage(): Promise<ImagesStorage> {
  if (!storage) {
    storage = invoke<ImagesStorage>('images_storage');
    storage.catch(() => {
      storage = null;
    });
  }
  return storage;
}

function withLimit<T>(promise: Promise<T>, ms: number, what: string): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${what} took longer than ${ms / 1000} s`)), ms);
    promise.then(
      (value) => {
        clearTimeout(timer);
        resolve(value);
      },
      (reason) => {
        clearTimeout(timer);
        reject(reason);
      },
    );
  });
}

interface ImageAnswer {
  status: number;
  body: Record<string, unknown>;
}

// One image route. The native side answers the platform's status and JSON body, error statuses too.
export async function imageRequest(method: 'GET' | 'POST', path: string, body: unknown): Promise<ImageAnswer> {
  const answer = await withLimit(
    invoke<{ status: number; body: unknown }>('images_request', { method, path, body: body === null ? null : JSON.stringify(body) }),
    IMAGE_REQUEST_LIMIT_MS,
    `${method} ${path}`,
  );
  const status = Number(answer?.status);
  let parsed: unknown = answer?.body;
  if (typeof parsed === 'string') {
    try {
      parsed = JSON.parse(parsed);
    } catch {
      parsed = null;
    }
  }
  if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed)) {
    throw new Error(`image request answered ${status} without a JSON object`);
  }
  return { status, body: parsed as Record<string, unknown> };
}

export function readRecord(body: Record<string, unknown>): ImageRecord {
  const status = body.status;
  if (typeof status !== 'string' || !STATUSES.includes(status)) throw new Error(`unknown image status ${String(status)}`);
  const record: ImageRecord = { status: status as ImageStatus };
  if (typeof body.refusal === 'string') record.refusal = body.refusal;
  if (status === 'live') {
    const { url, width, height } = body;
    if (typeof url !== 'string' || !url.startsWith('https://')) throw new Error('a live image without an https address');
    if (typeof width !== 'number' || typeof height !== 'number' || !(width > 0) || !(height > 0)) {
      throw new Error('a live image without its size');
    }
    Object.assign(record, { url, width, height });
  }
  return record;
}

const NAMED_REFUSALS = [
  'no_edit_right',
  'container_not_found',
  'container_full',
  'quota_exceeded',
  'rate_limited',
  'unsupported_type',
  'too_large',
  'feature_unavailable',
];

export type Prepared = { kind: 'upload'; signedUrl: string } | { kind: 'status'; record: ImageRecord } | { kind: 'refused'; reason: string };

export async function prepareImage(request: {
  id: string;
  container: ImageContainer;
  fileName: string;
  mime: string;
  bytes: number;
  sha256: string;
}): Promise<Prepared> {
  const { status, body } = await imageRequest('POST', 'images', request);
  if (status === 201) {
    const upload = body.upload as { signedUrl?: unknown } | undefined;
    if (typeof upload?.signedUrl !== 'string') throw new Error('prepare answered 201 without an upload address');
    return { kind: 'upload', signedUrl: upload.signedUrl };
  }
  if (status === 200) return { kind: 'status', record: readRecord(body) };
  const error = typeof body.error === 'string' ? body.error : '';
  if (error === 'validation_error') return { kind: 'refused', reason: 'invalid' };
  if (NAMED_REFUSALS.includes(error)) return { kind: 'refused', reason: error };
  throw new Error(`prepare answered ${status} ${error || 'without an error'}`);
}

export async function announceUploaded(id: string): Promise<ImageRecord> {
  const { status, body } = await imageRequest('POST', `images/${id}/uploaded`, null);
  if (status !== 200 && status !== 202) throw new Error(`uploaded answered ${status}`);
  return readRecord(body);
}

export async function readImage(id: string, size?: 'card'): Promise<ImageRecord> {
  const { status, body } = await imageRequest('GET', size ? `images/${id}?size=${size}` : `images/${id}`, null);
  if (status === 404) return { status: 'tombstone' };
  if (status < 200 || status >= 300) throw new Error(`image read answered ${status}`);
  return readRecord(body);
}

export class ForeignUploadAddress extends Error {
  constructor() {
    super('upload URL is not our storage');
  }
}

// The page's own upload. Only to the storage base's origin, and never to wherever a redirect points.
export async function putToStorage(signedUrl: string, bytes: ArrayBuffer): Promise<void> {
  const { supabaseUrl, anonKey } = await imagesStorage();
  let target: URL;
  try {
    target = new URL(signedUrl);
  } catch {
    throw new ForeignUploadAddress();
  }
  if (target.origin !== new URL(supabaseUrl).origin) throw new ForeignUploadAddress();
  const answer = await fetch(target, {
    method: 'PUT',
    headers: { 'content-type': 'application/octet-stream', 'x-upsert': 'false', apikey: anonKey },
    body: bytes,
    redirect: 'error',
    signal: AbortSignal.timeout(UPLOAD_LIMIT_MS),
  });
  if (!answer.ok) throw new Error(`upload answered ${answer.status}`);
}

export async function sha256Hex(bytes: ArrayBuffer): Promise<string> {
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
  return Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('');
}

function wait(ms: number, signal?: AbortSignal): Promise<void> {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, ms);
    signal?.addEventListener('abort', () => {
      clearTimeout(timer);
      resolve();
    });
  });
}

export type UploadOutcome = { kind: 'live' } | { kind: 'refused'; reason: string };

export interface UploadJob {
  id: string;
  container: ImageContainer;
  fileName: string;
  fileType: string;
  bytes: ArrayBuffer;
  // The item exists (a note is created first); a failure refuses the image.
  ready: () => Promise<void>;
  // Saves the editor, so the text holding the image node is stored before the bytes go up.
  saved: () => Promise<void>;
  onProcessing?: () => void;
  kept?: KeptFiles | null;
  signal?: AbortSignal;
}

async function forget(job: UploadJob): Promise<void> {
  if (!job.kept) return;
  await job.kept.forget(job.id).catch((reason) => logger.warn('[IMAGES] a kept file could not be forgotten', { error: String(reason) }));
}

// The status until the image is live, refused or gone, for at most six minutes in all.
async function pollUntilSettled(id: string, first: ImageRecord, signal?: AbortSignal): Promise<UploadOutcome> {
  const started = Date.now();
  let record = first;
  for (let attempt = 0; ; attempt++) {
    if (record.status === 'live') return { kind: 'live' };
    if (record.status === 'refused') return { kind: 'refused', reason: record.refusal || 'unreadable' };
    if (record.status === 'tombstone') return { kind: 'refused', reason: 'failed' };
    const delay = pollDelay(attempt);
    if (Date.now() - started + delay > POLL_LIMIT_MS || signal?.aborted) return { kind: 'refused', reason: 'failed' };
    await wait(delay, signal);
    if (signal?.aborted) return { kind: 'refused', reason: 'failed' };
    record = await readImage(id);
  }
}

async function runUpload(job: UploadJob): Promise<UploadOutcome> {
  try {
    await job.ready();
  } catch (reason) {
    logger.warn('[IMAGES] the item could not be created; the image is not added', { id: shortId(job.id), error: String(reason) });
    return { kind: 'refused', reason: 'failed' };
  }
  if (isTooLarge(job.bytes.byteLength)) return { kind: 'refused', reason: 'too_large' };
  const prepared = await prepareImage({
    id: job.id,
    container: job.container,
    fileName: job.fileName,
    mime: imageMimeType({ name: job.fileName, type: job.fileType }),
    bytes: job.bytes.byteLength,
    sha256: await sha256Hex(job.bytes),
  });
  if (prepared.kind === 'refused') return prepared;
  let record: ImageRecord;
  if (prepared.kind === 'upload') {
    await job.saved();
    await putToStorage(prepared.signedUrl, job.bytes);
    record = await announceUploaded(job.id);
  } else {
    record = await readImage(job.id);
  }
  if (record.status === 'processing' || record.status === 'refused' || record.status === 'live') await forget(job);
  if (record.status === 'processing' || record.status === 'awaiting_upload') job.onProcessing?.();
  return pollUntilSettled(job.id, record, job.signal);
}

// One image's whole upload; every thrown error counts as "failed". The kept file is forgotten once the
// outcome is known.
export async function uploadImage(job: UploadJob): Promise<UploadOutcome> {
  let outcome: UploadOutcome;
  try {
    outcome = await runUpload(job);
  } catch (reason) {
    logger.warn('[IMAGES] upload failed', { id: shortId(job.id), error: reason instanceof Error ? reason.message : String(reason) });
    outcome = { kind: 'refused', reason: 'failed' };
  }
  await forget(job);
  return outcome;
}

const REFUSAL_KEYS: Readonly<Record<string, string>> = {
  too_large: 'tooLarge',
  too_large_after_conversion: 'tooLarge',
  unsupported_type: 'unsupportedType',
  not_an_image: 'notAnImage',
  too_many_pixels: 'tooManyPixels',
  container_full: 'containerFull',
  quota_exceeded: 'quotaExceeded',
  rate_limited: 'rateLimited',
  no_edit_right: 'noRight',
  container_not_found: 'noRight',
  feature_unavailable: 'unavailable',
};

// The toast of a refused image; unknown reasons (invalid, hash_mismatch, failed, …) read "try again".
export function refusalText(reason: string, name: string): string {
  return t(`editorImages.refusal.${REFUSAL_KEYS[reason] ?? 'failed'}`, { name });
}

export type Resolved =
  { kind: 'live'; src: string; width: number; height: number } | { kind: 'processing' } | { kind: 'unavailable' } | { kind: 'refused' } | { kind: 'gone' };

function blobToDataUrl(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(blob);
  });
}

// What an image node shows: the platform's status, and for a live image its bytes as a data address.
export async function resolveImage(id: string, signal?: AbortSignal): Promise<Resolved> {
  const { status, body } = await imageRequest('GET', `images/${id}`, null);
  if (status === 404 || status === 503) return { kind: 'unavailable' };
  if (status < 200 || status >= 300) throw new Error(`image read answered ${status}`);
  const record = readRecord(body);
  if (record.status === 'awaiting_upload' || record.status === 'processing') return { kind: 'processing' };
  if (record.status === 'refused') return { kind: 'refused' };
  if (record.status === 'tombstone') return { kind: 'gone' };
  const timeout = AbortSignal.timeout(FETCH_LIMIT_MS);
  const answer = await fetch(record.url as string, { signal: signal ? AbortSignal.any([signal, timeout]) : timeout });
  if (!answer.ok) throw new Error(`image fetch answered ${answer.status}`);
  return { kind: 'live', src: await blobToDataUrl(await answer.blob()), width: record.width as number, height: record.height as number };
}
