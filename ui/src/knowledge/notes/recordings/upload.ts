// The page's own PUT of a recording's audio to its signed storage address. Only an address on the
// storage base's origin (from images_storage) is sent to. XMLHttpRequest is the one page interface that
// reports how much of a body has gone out; it cannot be told not to follow a redirect, so an answer
// from anywhere but the signed address itself (a redirect was followed) counts as a failed upload and
// the recording is never confirmed.
import { imagesStorage } from '../../../editor';
import { TranscriptionError } from './api';

export const AUDIO_UPLOAD_LIMIT_MS = 10 * 60_000;

export interface AudioUpload {
  signedUrl: string;
  file: Blob;
  mimeType: string;
  // Called with a percentage below 100 while the bytes are under way.
  onProgress: (percent: number) => void;
}

export function isStorageAddress(signedUrl: string, storageBase: string): boolean {
  try {
    return new URL(signedUrl).origin === new URL(storageBase).origin;
  } catch {
    return false;
  }
}

// The upload's shown share: what was sent, held below 100 % until the answer has come.
export function heldPercent(sent: number, total: number): number {
  if (total <= 0) return 0;
  return Math.min(99, Math.floor((sent / total) * 100));
}

// The address as the page reports where an answer came from (no fragment, the URL's own spelling).
function answeredFrom(signedUrl: string): string {
  const url = new URL(signedUrl);
  url.hash = '';
  return url.href;
}

export async function uploadAudio({ signedUrl, file, mimeType, onProgress }: AudioUpload): Promise<void> {
  const { supabaseUrl, anonKey } = await imagesStorage().catch(() => {
    throw new TranscriptionError('network');
  });
  if (!isStorageAddress(signedUrl, supabaseUrl)) throw new TranscriptionError('upload_failed');
  onProgress(0);
  const status = await new Promise<number>((resolve, reject) => {
    const request = new XMLHttpRequest();
    request.open('PUT', signedUrl);
    const headers = { 'content-type': mimeType, 'cache-control': 'max-age=3600', 'x-upsert': 'false', apikey: anonKey };
    for (const [name, value] of Object.entries(headers)) request.setRequestHeader(name, value);
    request.timeout = AUDIO_UPLOAD_LIMIT_MS;
    request.upload.onprogress = (event) => {
      if (event.lengthComputable) onProgress(heldPercent(event.loaded, event.total));
    };
    request.onload = () => {
      if (request.responseURL !== answeredFrom(signedUrl)) reject(new TranscriptionError('upload_failed'));
      else resolve(request.status);
    };
    request.onerror = request.onabort = request.ontimeout = () => reject(new TranscriptionError('network'));
    request.send(file);
  });
  if (status === 413) throw new TranscriptionError('too_large');
  if (status < 200 || status > 299) throw new TranscriptionError('upload_failed');
}
