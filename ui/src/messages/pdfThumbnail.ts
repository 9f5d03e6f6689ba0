// Drawing a PDF's first page into a PNG data address with pdf.js (loaded on first use, with its worker
// from the page's own assets).
// The shared PDF limits hold here too: a file past them rejects with a PdfLimitError.
import workerUrl from 'pdfjs-dist/build/pdf.worker.min.mjs?url';
import { logger } from '../core';
import { pageGeometry } from '../core';
import { checkPdfStreams, MAX_PDF_BYTES, PdfLimitError, pdfDocumentOptions } from '../core';

export async function renderFirstPage(bytes: Uint8Array, width: number): Promise<string> {
  if (bytes.length > MAX_PDF_BYTES) throw new PdfLimitError('bytes', `the PDF is larger than ${MAX_PDF_BYTES} bytes`);
  await checkPdfStreams(bytes);
  const pdfjs = await import('pdfjs-dist');
  pdfjs.GlobalWorkerOptions.workerSrc = workerUrl;
  const doc = await pdfjs.getDocument(pdfDocumentOptions(bytes)).promise;
  try {
    const page = await doc.getPage(1);
    const ratio = Math.min(window.devicePixelRatio || 1, 2);
    const base = page.getViewport({ scale: 1 });
    const geometry = pageGeometry({ width: base.width, height: base.height }, { width, height: width }, ratio, 'width');
    const viewport = page.getViewport({ scale: geometry.canvas.width / base.width });
    const canvas = document.createElement('canvas');
    canvas.width = geometry.canvas.width;
    canvas.height = geometry.canvas.height;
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
