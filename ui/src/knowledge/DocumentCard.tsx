// The square document card: a preview, the kind, the title, the date and, while the document is being
// processed for search, three pulsing dots.
import { Suspense, useCallback, useEffect, useRef, useState, type ReactNode, type RefObject } from 'react';
import { errorText } from '../core';
import { logger } from '../core';
import { fetchPdf, PdfFirstPage } from '../files';
import { shownName } from '../core';
import { isPdfLimitError, type PdfLimit } from '../core';
import { refreshSignedUrl } from '../files';
import { getLocale, t } from '../i18n';
import { DocumentMenu, type DocumentMenuProps } from './DocumentMenu';
import { isFileDocument, type KnowledgeDoc } from './documents';

export type PreviewMode = 'auto' | 'text' | 'icon';

export function cardDate(doc: KnowledgeDoc, locale: string = getLocale()): string {
  const when = doc.updatedAt ?? doc.createdAt;
  if (!when) return '';
  const date = new Date(when);
  if (Number.isNaN(date.getTime())) return '';
  return date.toLocaleDateString(locale, { day: 'numeric', month: 'short', year: 'numeric' });
}

const plain = (html: string) =>
  html
    .replace(/<[^>]*>/g, ' ')
    .replace(/\s+/g, ' ')
    .trim();
// The text after a leading repeat of the title (a document usually opens with its title as heading).
export const withoutTitle = (text: string, title: string) => (title && text.startsWith(title) ? text.slice(title.length).trimStart() : text);
const firstImage = (html: string) => /<img[^>]+src="([^"]+)"/i.exec(html)?.[1] ?? null;

// The preview's width when the card cannot be measured.
const PREVIEW_WIDTH = 340;

// Whether the element is on screen or close to it, and its width; once seen it counts as seen, so a
// preview is fetched and drawn only for a card a person scrolled to.
function useSeen(ref: RefObject<HTMLElement | null>, watching: boolean): number | null {
  const [width, setWidth] = useState<number | null>(null);
  useEffect(() => {
    const el = ref.current;
    if (!watching || !el || width !== null) return;
    if (typeof IntersectionObserver === 'undefined') {
      setWidth(el.clientWidth || PREVIEW_WIDTH);
      return;
    }
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((e) => e.isIntersecting)) {
          observer.disconnect();
          setWidth(el.clientWidth || PREVIEW_WIDTH);
        }
      },
      { rootMargin: '200px 0px' },
    );
    observer.observe(el);
    return () => observer.disconnect();
  }, [ref, watching, width]);
  return width;
}

type PdfPreview = Uint8Array | null | 'failed' | { limit: PdfLimit };

// A PDF's first page: its bytes from a fresh signed address once the card is seen; null while they
// load, 'failed' when the file is unavailable (the card then shows its text preview), the limit a file
// past the shared limits exceeded (the card then shows its icon).
function usePdfBytes(doc: KnowledgeDoc, wanted: boolean): [PdfPreview, (limit?: PdfLimit) => void] {
  const [bytes, setBytes] = useState<PdfPreview>(null);
  useEffect(() => {
    if (!wanted) return;
    let live = true;
    refreshSignedUrl(doc.id)
      .then((address) => fetchPdf(address, null))
      .then(
        (b) => live && setBytes(b),
        (reason) => {
          logger.warn('[KB:CARD] The PDF preview is unavailable', { error: errorText(reason) });
          if (live) setBytes(isPdfLimitError(reason) ? { limit: reason.limit } : 'failed');
        },
      );
    return () => {
      live = false;
    };
  }, [doc.id, wanted]);
  const failed = useCallback((limit?: PdfLimit) => setBytes(limit ? { limit } : 'failed'), []);
  return [bytes, failed];
}

// A sheet for prose, a sheet with a folded corner for an uploaded file.
function KindIcon({ file }: { file: boolean }) {
  return (
    <svg aria-hidden viewBox="0 0 16 16" className="h-4 w-4 shrink-0 text-gray-500" fill="none" stroke="currentColor" strokeWidth="1.3">
      <path d={file ? 'M4 1.5h5l3 3v10H4z M9 1.5v3h3' : 'M4 1.5h8v13H4z'} />
      <path d="M6 8h4M6 10.5h4" />
    </svg>
  );
}

export interface DocumentCardProps {
  doc: KnowledgeDoc;
  preview?: PreviewMode;
  onOpen?: (doc: KnowledgeDoc) => void;
  menu?: Omit<DocumentMenuProps, 'doc'>;
  // A list that selects and acts on its cards (the hub) gives the card a bar of its own above the
  // preview: the selection control on the left, the menu always shown on the right, so neither
  // covers the preview nor waits for a hover.
  bar?: { select?: ReactNode };
}

export function DocumentCard({ doc, preview = 'auto', onOpen, menu, bar }: DocumentCardProps) {
  const pdf = preview === 'auto' && isFileDocument(doc) && doc.fileType?.toLowerCase() === 'pdf' && !!doc.originalFileUrl;
  const previewBox = useRef<HTMLDivElement>(null);
  const seenWidth = useSeen(previewBox, pdf);
  const [pdfBytes, pdfFailed] = usePdfBytes(doc, pdf && seenWidth !== null);
  // Shown as every name is (an uploaded file's title is its file name).
  const title = shownName(doc.title) || t('knowledgeHub.untitledDocument');
  const excerpt = doc.contentPreview ?? plain(doc.content);
  const pastLimits = pdf && pdfBytes !== null && typeof pdfBytes === 'object' && 'limit' in pdfBytes;
  let body;
  if (preview === 'icon' || pastLimits) body = <img src="/app-icon.png" alt="" className="m-auto h-12 w-12 opacity-70" data-card-icon="" />;
  else if (preview === 'text' || (pdf && pdfBytes === 'failed'))
    body = <p className="line-clamp-[9] whitespace-pre-line text-xs text-gray-600">{doc.contentPreview ?? excerpt}</p>;
  else if (pdf)
    body =
      pdfBytes instanceof Uint8Array ? (
        <Suspense fallback={null}>
          <PdfFirstPage data={pdfBytes} width={seenWidth || PREVIEW_WIDTH} onError={pdfFailed} />
        </Suspense>
      ) : null;
  else {
    const cover = firstImage(doc.content);
    body = (
      // The title and date stand under the preview already; the preview shows the text itself, without
      // the heading that repeats the title.
      <div className="text-xs text-gray-600">
        <p className="line-clamp-6">{withoutTitle(excerpt, title)}</p>
        {cover && <img src={cover} alt="" className="mt-1 max-h-20 w-full object-cover" />}
      </div>
    );
  }
  return (
    <article data-doc-card={doc.id} className="doc-card group relative flex aspect-square flex-col rounded-lg border bg-white p-2 hover:shadow">
      {bar && (
        <div data-card-bar="" className="flex items-center gap-1">
          {bar.select}
          <span className="flex-1" />
          <DocumentMenu doc={doc} {...menu} />
        </div>
      )}
      <button type="button" className="flex min-h-0 flex-1 flex-col overflow-hidden text-left" onClick={() => onOpen?.(doc)}>
        {/* The preview (a PDF page among them) never takes the click meant for the card. */}
        <div ref={previewBox} className="pointer-events-none min-h-0 flex-1 overflow-hidden">
          {body}
        </div>
        <div className="mt-1 flex items-center gap-1 text-sm">
          <KindIcon file={isFileDocument(doc)} />
          <span className="truncate font-medium">{title}</span>
          {doc.isStale && (
            <span data-stale title={t('knowledge.document.processingForSearch')} className="ml-auto flex gap-0.5">
              {[0, 1, 2].map((i) => (
                <span key={i} className="h-1 w-1 animate-pulse rounded-full bg-gray-400" style={{ animationDelay: `${i * 150}ms` }} />
              ))}
            </span>
          )}
        </div>
        <p className="text-xs text-gray-500">{cardDate(doc)}</p>
      </button>
      {/* Shown on hover, on focus, while open and always on touch screens. */}
      {!bar && (
        <div className="absolute right-1 top-1 opacity-0 focus-within:opacity-100 group-hover:opacity-100 has-[[data-open]]:opacity-100 [@media(hover:none)]:opacity-100">
          <DocumentMenu doc={doc} {...menu} />
        </div>
      )}
    </article>
  );
}
