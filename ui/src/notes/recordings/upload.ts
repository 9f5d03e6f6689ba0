// The page's own PUT of a recording's audio to its signed storage address. Only an address on the
// storage base's origin (from images_storage) is sent to, and a redirect is never followed, so the
// bytes and the public key cannot be led anywhere else.
import { imagesStorage } from '../../editor/imageUploads';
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

export async function uploadAudio({ signedUrl, file, mimeType, onProgress }: AudioUpload): Promise<void> {
  const { supabaseUrl, anonKey } = await imagesStorage().catch(() => {
    throw new TranscriptionError('network');
  });
  if (!isStorageAddress(signedUrl, supabaseUrl)) throw new TranscriptionError('upload_failed');
  // fetch is the one page interface that can refuse a redirect; it reports no sending progress for a
  // whole body (XMLHttpRequest would, but follows redirects), so the card shows 0 % until the answer.
  onProgress(0);
  let answer: Response;
  try {
    answer = await fetch(signedUrl, {
      method: 'PUT',
      headers: { 'content-type': mimeType, 'cache-control': 'max-age=3600', 'x-upsert': 'false', apikey: anonKey },
      body: file,
      redirect: 'error',
      signal: AbortSignal.timeout(AUDIO_UPLOAD_LIMIT_MS),
    });
  } catch {
    throw new TranscriptionError('network');
  }
  if (answer.status === 413) throw new TranscriptionError('too_large');
  if (!answer.ok) throw new TranscriptionError('upload_failed');
}
