import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { getDocument, GlobalWorkerOptions, PDFWorker, TextLayer, type PDFDocumentProxy, type PDFPageProxy, type RenderTask } from 'pdfjs-dist';
import workerUrl from 'pdfjs-dist/build/pdf.worker.min.mjs?url';
import { errorText } from '../core';
import { logger } from '../core';
import { t } from '../i18n';
import { pageGeometry, type FitMode, type Size } from '../core';
import { checkPdfStreams, isPdfLimitError, pdfDocumentOptions, type PdfLimit } from '../core';
import './pdfTextLayer.css';

// The pages of a PDF in order, each a frame of its own size; only the frames near the visible part
// hold a drawn canvas and a text layer above it for selecting text, at most MAX_DRAWN_PAGES at once,
// and a page scrolled far away gives its canvas back. A file of thousands of pages costs no more than
// the few pages in view.
GlobalWorkerOptions.workerSrc = workerUrl;

// The most pages of one viewer drawn at the same time.
export const MAX_DRAWN_PAGES = 8;
// How far beyond the visible part a page counts as near, in heights of the visible part.
const NEAR_SCREENS = 1.5;

// Opens the bytes with the shared limits: streams that would unpack too far are refused before pdf.js
// sees the file. `destroy` ends the loading (and the document) whenever it is called; a `worker` given
// stays for other documents.
export function openPdf(data: Uint8Array, worker?: PDFWorker): { promise: Promise<PDFDocumentProxy>; destroy: () => void } {
  let task: ReturnType<typeof getDocument> | null = null;
  let destroyed = false;
  const promise = checkPdfStreams(data).then(() => {
    if (destroyed) throw new Error('the PDF was closed while it was checked');
    task = getDocument(worker ? { ...pdfDocumentOptions(data), worker } : pdfDocumentOptions(data));
    return task.promise;
  });
  return {
    promise,
    destroy: () => {
      destroyed = true;
      void task?.destroy();
    },
  };
}

export interface PdfViewerProps {
  data: Uint8Array;
  mode?: FitMode;
  // `limit` names the limit a file past the shared limits exceeded.
  onError?: (message: string, limit?: PdfLimit) => void;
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

// One page's drawing, while it lasts.
interface Drawing {
  canvas: HTMLCanvasElement;
  render: RenderTask | null;
  text: TextLayer | null;
  page: PDFPageProxy | null;
}

export function PdfViewer({ data, mode = 'width', onError }: PdfViewerProps) {
  const outer = useRef<HTMLDivElement>(null);
  const pages = useRef<HTMLDivElement>(null);
  const container = useContainerSize(outer);
  const [doc, setDoc] = useState<PDFDocumentProxy | null>(null);

  useEffect(() => {
    let cancelled = false;
    const task = openPdf(data);
    task.promise.then(
      (opened) => {
        if (!cancelled) setDoc(opened);
      },
      (reason) => {
        if (cancelled) return;
        logger.error('[PDF] the document could not be opened', { error: errorText(reason) });
        onError?.(errorText(reason), isPdfLimitError(reason) ? reason.limit : undefined);
      },
    );
    return () => {
      cancelled = true;
      task.destroy();
    };
  }, [data, onError]);

  useEffect(() => {
    const host = pages.current;
    const scroller = outer.current;
    if (!doc || !host || !scroller || !container) return;
    let cancelled = false;
    host.replaceChildren();
    const ratio = window.devicePixelRatio || 1;
    const frames: HTMLDivElement[] = [];
    const near = new Set<number>();
    const drawn = new Map<number, Drawing>();
    let observer: IntersectionObserver | null = null;
    let pumping = false;

    const release = (number: number) => {
      const drawing = drawn.get(number);
      if (!drawing) return;
      drawn.delete(number);
      drawing.render?.cancel();
      drawing.text?.cancel();
      // A canvas of no size gives its pixels back at once, before it is collected.
      drawing.canvas.width = 0;
      drawing.canvas.height = 0;
      frames[number - 1]?.replaceChildren();
      drawing.page?.cleanup();
    };

    // How far a page's frame is from the middle of the visible part: the nearest pages are drawn first
    // and the farthest given back first.
    const distance = (number: number) => {
      const frame = frames[number - 1];
      const middle = scroller.scrollTop + scroller.clientHeight / 2;
      return Math.abs(frame.offsetTop + frame.offsetHeight / 2 - middle);
    };

    const draw = async (number: number) => {
      const frame = frames[number - 1];
      const canvas = document.createElement('canvas');
      const drawing: Drawing = { canvas, render: null, text: null, page: null };
      drawn.set(number, drawing);
      try {
        const page = await doc.getPage(number);
        drawing.page = page;
        if (cancelled || drawn.get(number) !== drawing) return;
        const base = page.getViewport({ scale: 1 });
        const geometry = pageGeometry({ width: base.width, height: base.height }, container, ratio, mode);
        frame.style.width = `${geometry.display.width}px`;
        frame.style.height = `${geometry.display.height}px`;
        canvas.width = geometry.canvas.width;
        canvas.height = geometry.canvas.height;
        canvas.style.width = '100%';
        canvas.style.height = '100%';
        const text = document.createElement('div');
        text.className = 'textLayer';
        frame.replaceChildren(canvas, text);
        const viewport = page.getViewport({ scale: geometry.canvas.width / base.width });
        drawing.render = page.render({ canvas, canvasContext: canvas.getContext('2d')!, viewport });
        await drawing.render.promise;
        drawing.render = null;
        if (cancelled || drawn.get(number) !== drawing) return;
        frame.dataset.drawn = '';
        try {
          const shown = page.getViewport({ scale: geometry.scale });
          text.style.setProperty('--scale-factor', String(geometry.scale));
          drawing.text = new TextLayer({ textContentSource: page.streamTextContent(), container: text, viewport: shown });
          await drawing.text.render();
        } catch (reason) {
          // The page still shows, only without selectable text.
          if (drawn.get(number) === drawing) logger.warn('[PDF] text layer failed', { page: number, error: errorText(reason) });
        }
      } catch (reason) {
        // A page given back while it was drawn ends its drawing; that is no failure.
        if (cancelled || drawn.get(number) !== drawing) return;
        logger.error('[PDF] a page could not be drawn', { page: number, error: errorText(reason) });
        onError?.(errorText(reason));
      }
    };

    // Gives back the pages that are no longer near, then draws the near ones, nearest first, one at a
    // time, never holding more than MAX_DRAWN_PAGES.
    const pump = async () => {
      if (pumping) return;
      pumping = true;
      try {
        for (;;) {
          if (cancelled) return;
          for (const number of [...drawn.keys()]) if (!near.has(number)) release(number);
          const waiting = [...near].filter((n) => !drawn.has(n)).sort((a, b) => distance(a) - distance(b));
          if (waiting.length === 0) return;
          const next = waiting[0];
          if (drawn.size >= MAX_DRAWN_PAGES) {
            const farthest = [...drawn.keys()].sort((a, b) => distance(b) - distance(a))[0];
            if (distance(farthest) <= distance(next)) return;
            release(farthest);
          }
          await draw(next);
        }
      } finally {
        pumping = false;
      }
    };

    (async () => {
      try {
        // Every frame starts at the first page's size, and takes its own once drawn.
        const first = await doc.getPage(1);
        if (cancelled) return;
        const base = first.getViewport({ scale: 1 });
        const geometry = pageGeometry({ width: base.width, height: base.height }, container, ratio, mode);
        for (let number = 1; number <= doc.numPages; number++) {
          const frame = document.createElement('div');
          frame.className = 'pdf-page';
          frame.dataset.page = String(number);
          frame.setAttribute('role', 'img');
          frame.setAttribute('aria-label', t('knowledge.fileViewer.pageLabel', { page: number }));
          frame.style.width = `${geometry.display.width}px`;
          frame.style.height = `${geometry.display.height}px`;
          frames.push(frame);
        }
        host.append(...frames);
        const margin = Math.ceil(scroller.clientHeight * NEAR_SCREENS);
        observer = new IntersectionObserver(
          (entries) => {
            for (const entry of entries) {
              const number = Number((entry.target as HTMLElement).dataset.page);
              if (entry.isIntersecting) near.add(number);
              else near.delete(number);
            }
            void pump();
          },
          { root: scroller, rootMargin: `${margin}px 0px` },
        );
        for (const frame of frames) observer.observe(frame);
      } catch (reason) {
        if (cancelled) return;
        logger.error('[PDF] a page could not be drawn', { page: 1, error: errorText(reason) });
        onError?.(errorText(reason));
      }
    })();
    return () => {
      cancelled = true;
      observer?.disconnect();
      for (const number of [...drawn.keys()]) release(number);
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

// The cards' previews share one pdf.js worker and draw one after another: a hub of many PDF cards
// holds one worker and one document at a time, not one of each per card.
let previewWorker: PDFWorker | null = null;
let previewTurn: Promise<unknown> = Promise.resolve();

function inPreviewTurn(job: () => Promise<void>): Promise<void> {
  const run = previewTurn.then(job, job);
  previewTurn = run.catch(() => {});
  return run;
}

// How much taller than wide a card's preview is drawn at most.
const PREVIEW_HEIGHT_RATIO = 1.5;

// The first page alone, `width` pixels wide and half as high again at most (a document card's
// preview), drawn with the shared limits; `onError` when the file cannot be opened or drawn,
// with the limit it exceeded.
export function PdfFirstPage({ data, width, onError }: { data: Uint8Array; width: number; onError?: (limit?: PdfLimit) => void }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    let cancelled = false;
    let task: ReturnType<typeof openPdf> | null = null;
    let render: RenderTask | null = null;
    void inPreviewTurn(async () => {
      if (cancelled) return;
      previewWorker ??= new PDFWorker();
      task = openPdf(data, previewWorker);
      try {
        const opened = await task.promise;
        const page = await opened.getPage(1);
        const target = canvas.current;
        if (cancelled || !target) return;
        // As wide as the card, and no taller than the card could show: the rest of a long page is cut off.
        const base = page.getViewport({ scale: 1 });
        const ratio = Math.min(window.devicePixelRatio || 1, 2);
        const pixels = Math.max(1, Math.floor(width * ratio));
        const viewport = page.getViewport({ scale: pixels / base.width });
        target.width = pixels;
        target.height = Math.max(1, Math.min(Math.floor(viewport.height), Math.floor(pixels * PREVIEW_HEIGHT_RATIO)));
        render = page.render({ canvas: target, canvasContext: target.getContext('2d')!, viewport });
        await render.promise;
        if (!cancelled) target.dataset.drawn = '';
      } catch (reason) {
        if (cancelled) return;
        logger.warn('[PDF] the first page could not be drawn', { error: errorText(reason) });
        onError?.(isPdfLimitError(reason) ? reason.limit : undefined);
      } finally {
        // The canvas keeps the drawing; the document is given back at once.
        task.destroy();
      }
    });
    return () => {
      cancelled = true;
      render?.cancel();
      task?.destroy();
    };
  }, [data, width, onError]);
  return <canvas ref={canvas} data-pdf-first-page="" className="h-auto w-full" />;
}
