import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { getDocument, GlobalWorkerOptions, TextLayer, type PDFDocumentProxy } from 'pdfjs-dist';
import workerUrl from 'pdfjs-dist/build/pdf.worker.min.mjs?url';
import { errorText } from '../core/bridge';
import { logger } from '../core/logger';
import { t } from '../i18n/texts';
import { pageGeometry, type FitMode, type Size } from './pdfGeometry';
import './pdfTextLayer.css';

// Every page of a PDF drawn in order, each a canvas with a text layer above it for selecting text.
GlobalWorkerOptions.workerSrc = workerUrl;

export interface PdfViewerProps {
  data: Uint8Array;
  mode?: FitMode;
  onError?: (message: string) => void;
}

function useContainerSize(ref: React.RefObject<HTMLElement | null>): Size | null {
  const [size, setSize] = useState<Size | null>(null);
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    const measure = () => setSize({ width: el.clientWidth, height: el.clientHeight });
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, [ref]);
  return size;
}

export function PdfViewer({ data, mode = 'width', onError }: PdfViewerProps) {
  const outer = useRef<HTMLDivElement>(null);
  const pages = useRef<HTMLDivElement>(null);
  const container = useContainerSize(outer);
  const [doc, setDoc] = useState<PDFDocumentProxy | null>(null);

  useEffect(() => {
    let cancelled = false;
    // pdf.js takes the buffer over; a copy keeps the caller's bytes usable.
    const task = getDocument({ data: data.slice() });
    task.promise.then(
      (opened) => {
        if (!cancelled) setDoc(opened);
      },
      (reason) => {
        if (cancelled) return;
        logger.error('[PDF] the document could not be opened', { error: errorText(reason) });
        onError?.(errorText(reason));
      },
    );
    return () => {
      cancelled = true;
      void task.destroy();
    };
  }, [data, onError]);

  useEffect(() => {
    const host = pages.current;
    if (!doc || !host || !container) return;
    let cancelled = false;
    host.replaceChildren();
    const ratio = window.devicePixelRatio || 1;
    (async () => {
      for (let number = 1; number <= doc.numPages && !cancelled; number++) {
        try {
          const page = await doc.getPage(number);
          const base = page.getViewport({ scale: 1 });
          const geometry = pageGeometry({ width: base.width, height: base.height }, container, ratio, mode);
          const frame = document.createElement('div');
          frame.className = 'pdf-page';
          frame.dataset.page = String(number);
          frame.setAttribute('role', 'img');
          frame.setAttribute('aria-label', t('knowledge.fileViewer.pageLabel', { page: number }));
          frame.style.width = `${geometry.display.width}px`;
          frame.style.height = `${geometry.display.height}px`;
          const canvas = document.createElement('canvas');
          canvas.width = geometry.canvas.width;
          canvas.height = geometry.canvas.height;
          canvas.style.width = '100%';
          canvas.style.height = '100%';
          const text = document.createElement('div');
          text.className = 'textLayer';
          frame.append(canvas, text);
          host.append(frame);
          const drawn = page.getViewport({ scale: geometry.canvas.width / base.width });
          await page.render({ canvas, canvasContext: canvas.getContext('2d')!, viewport: drawn }).promise;
          try {
            const shown = page.getViewport({ scale: geometry.scale });
            text.style.setProperty('--scale-factor', String(geometry.scale));
            await new TextLayer({ textContentSource: page.streamTextContent(), container: text, viewport: shown }).render();
          } catch (reason) {
            // The page still shows, only without selectable text.
            logger.warn('[PDF] text layer failed', { page: number, error: errorText(reason) });
          }
        } catch (reason) {
          logger.error('[PDF] a page could not be drawn', { page: number, error: errorText(reason) });
          onError?.(errorText(reason));
        }
      }
    })();
    return () => {
      cancelled = true;
    };
  }, [doc, container?.width, container?.height, mode, onError]); // eslint-disable-line react-hooks/exhaustive-deps

  const onKeyDown = (e: KeyboardEvent) => {
    if ((e.metaKey || e.ctrlKey) && !e.altKey && !e.shiftKey && e.key.toLowerCase() === 'a' && pages.current) {
      e.preventDefault();
      window.getSelection()?.selectAllChildren(pages.current);
    }
  };

  return (
    <div ref={outer} className="pdf-viewer h-full w-full overflow-auto" tabIndex={0} onKeyDown={onKeyDown}>
      <div ref={pages} className="flex flex-col items-center gap-2" data-pdf-pages="" />
    </div>
  );
}

// The first page alone, drawn `width` pixels wide (a document card's preview); `onError` when the file
// cannot be opened or drawn.
export function PdfFirstPage({ data, width, onError }: { data: Uint8Array; width: number; onError?: () => void }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    let cancelled = false;
    const task = getDocument({ data: data.slice() });
    (async () => {
      try {
        const opened = await task.promise;
        const page = await opened.getPage(1);
        const target = canvas.current;
        if (cancelled || !target) return;
        const base = page.getViewport({ scale: 1 });
        const viewport = page.getViewport({ scale: width / base.width });
        target.width = Math.floor(viewport.width);
        target.height = Math.floor(viewport.height);
        await page.render({ canvas: target, canvasContext: target.getContext('2d')!, viewport }).promise;
      } catch (reason) {
        if (cancelled) return;
        logger.warn('[PDF] the first page could not be drawn', { error: errorText(reason) });
        onError?.();
      }
    })();
    return () => {
      cancelled = true;
      void task.destroy();
    };
  }, [data, width, onError]);
  return <canvas ref={canvas} data-pdf-first-page="" className="h-auto w-full" />;
}
