// Drawing a PDF's first page into a PNG data address with pdf.js (loaded on first use, with its worker
// from the page's own assets).
import workerUrl from 'pdfjs-dist/build/pdf.worker.min.mjs?url';
import { logger } from '../core/logger';

export async function renderFirstPage(bytes: Uint8Array, width: number): Promise<string> {
  const pdfjs = await import('pdfjs-dist');
  pdfjs.GlobalWorkerOptions.workerSrc = workerUrl;
  const doc = await pdfjs.getDocument({ data: bytes, isEvalSupported: false }).promise;
  try {
    const page = await doc.getPage(1);
    const ratio = Math.min(window.devicePixelRatio || 1, 2);
    const base = page.getViewport({ scale: 1 });
    const viewport = page.getViewport({ scale: (width * ratio) / base.width });
    const canvas = document.createElement('canvas');
    canvas.width = Math.ceil(viewport.width);
    canvas.height = Math.ceil(viewport.height);
    await page.render({ canvas, viewport }).promise;
    return canvas.toDataURL('image/png');
  } finally {
    void doc.destroy();
  }
}

export function base64ToBytes(data: string): Uint8Array {
  const binary = atob(data);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

export function logThumbnailFailure(reason: unknown): void {
  logger.warn('[PDF THUMB] Could not render first page; falling back', { error: String(reason) });
}
