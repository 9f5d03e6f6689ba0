// Opening a PDF with pdf.js on a worker started from the page's own asset. pdf.js would start its
// worker itself only for an address it judges to be of the page's origin; the pages' scheme
// (corvella-app:) is not one the address rules give an origin, so it would wrap the worker in a blob:
// address, which the pages' policy refuses, and then parse every PDF on the page's own thread. A worker
// started here from the asset address is admitted by the policy as 'self'.
//
// Fonts are never compiled into script (isEvalSupported false): a PDF is content from outside, and the
// pages' policy allows no evaluation either.
import type { PDFDocumentProxy } from 'pdfjs-dist';
import workerUrl from 'pdfjs-dist/build/pdf.worker.min.mjs?url';

type PdfJs = Pick<typeof import('pdfjs-dist'), 'getDocument' | 'PDFWorker'>;

export interface OpenedPdf {
  promise: Promise<PDFDocumentProxy>;
  // Ends the document and its worker.
  destroy(): Promise<void>;
}

export function openPdf(pdfjs: PdfJs, data: Uint8Array): OpenedPdf {
  const port = new Worker(workerUrl, { type: 'module' });
  const worker = pdfjs.PDFWorker.create({ port });
  const task = pdfjs.getDocument({ data, worker, isEvalSupported: false });
  return {
    promise: task.promise,
    async destroy() {
      try {
        await task.destroy();
      } finally {
        worker.destroy();
        port.terminate();
      }
    },
  };
}
