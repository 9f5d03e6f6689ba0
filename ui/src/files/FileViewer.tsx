// The file viewer of the side panel and the document page: PDFs drawn page by page, images whole,
// Word and other files by name with a download. A signed address is kept fresh: renewed before the
// first display when its token is about to run out, then looked at every few minutes.
import { lazy, Suspense, useCallback, useEffect, useRef, useState } from 'react';
import { errorText } from '../core';
import { logger } from '../core';
import { t } from '../i18n';
import { shownFileName } from '../core';
import { PdfLimitMessage } from './PdfLimitMessage';
import { addressFreshness, FRESHNESS_CHECK_MS, type CheckMoment } from './fileLinks';
import { isPdfLimitError, MAX_PDF_BYTES, readPdfBody, type PdfLimit } from '../core';

const PdfViewer = lazy(() => import('./PdfViewer').then((m) => ({ default: m.PdfViewer })));

export interface FileViewerProps {
  // The file's signed address, or its bytes.
  url?: string | null;
  bytes?: Uint8Array | null;
  // A media type or a knowledge file type ("pdf", "docx").
  type: string;
  name?: string;
  // With both, a signed address is renewed when it runs out; gives the new address.
  documentId?: string | null;
  refresh?: ((documentId: string) => Promise<string>) | null;
  download?: (() => Promise<void>) | null;
}

export type ViewerKind = 'pdf' | 'image' | 'word' | 'other';

const WORD_TYPES = new Set(['docx', 'doc', 'application/msword', 'application/vnd.openxmlformats-officedocument.wordprocessingml.document']);
const IMAGE_TYPES = new Set(['png', 'jpg', 'jpeg', 'gif', 'webp', 'svg']);

export function viewerKind(type: string): ViewerKind {
  const lower = type.toLowerCase();
  if (lower === 'pdf' || lower === 'application/pdf') return 'pdf';
  if (lower.startsWith('image/') || IMAGE_TYPES.has(lower)) return 'image';
  if (WORD_TYPES.has(lower)) return 'word';
  return 'other';
}

type Shown = { state: 'checking' } | { state: 'ready'; address: string | null } | { state: 'failed' };

// The address to show, renewed as its token requires.
function useFreshAddress(url: string | null, documentId: string | null, refresh: FileViewerProps['refresh'], skip: boolean) {
  const canRefresh = !skip && !!url && !!documentId && !!refresh;
  const [shown, setShown] = useState<Shown>(() => (canRefresh ? { state: 'checking' } : { state: 'ready', address: url }));
  const current = useRef<string | null>(url);
  // The person's retries of a renewal that failed.
  const [attempt, setAttempt] = useState(0);

  const renew = useCallback(async (): Promise<string> => {
    const next = await refresh!(documentId!);
    current.current = next;
    return next;
  }, [refresh, documentId]);

  useEffect(() => {
    current.current = url;
    if (!canRefresh) {
      setShown({ state: 'ready', address: url });
      return;
    }
    let alive = true;
    const check = async (moment: CheckMoment) => {
      if (addressFreshness(current.current ?? '', Date.now(), moment) === 'keep') {
        if (moment === 'display' && alive) setShown({ state: 'ready', address: current.current });
        return;
      }
      try {
        const next = await renew();
        if (alive) setShown({ state: 'ready', address: next });
      } catch (reason) {
        logger.error('[FILEVIEWER] the file link could not be refreshed', { error: errorText(reason) });
        if (alive) setShown({ state: 'failed' });
      }
    };
    setShown({ state: 'checking' });
    void check('display');
    const timer = setInterval(() => void check('periodic'), FRESHNESS_CHECK_MS);
    return () => {
      alive = false;
      clearInterval(timer);
    };
  }, [url, canRefresh, renew, attempt]);

  const retry = useCallback(() => setAttempt((n) => n + 1), []);
  return { shown, renew: canRefresh ? renew : null, retry };
}

// The PDF's bytes from its address; one renewal and a second fetch when the storage refuses it (the
// link ran out between the check and the fetch). A plain request: no credentials go to storage. A
// file past MAX_PDF_BYTES stops the read with a PdfLimitError.
export async function fetchPdf(address: string, renew: (() => Promise<string>) | null): Promise<Uint8Array> {
  let answer = await fetch(address, { credentials: 'omit' });
  if (!answer.ok && renew) answer = await fetch(await renew(), { credentials: 'omit' });
  if (!answer.ok) throw new Error(`the file answered HTTP ${answer.status}`);
  return readPdfBody(answer);
}

function PdfFromAddress({ address, renew }: { address: string; renew: (() => Promise<string>) | null }) {
  const [bytes, setBytes] = useState<Uint8Array | null>(null);
  const [failed, setFailed] = useState(false);
  const [limit, setLimit] = useState<PdfLimit | null>(null);
  const [attempt, setAttempt] = useState(0);
  const renewRef = useRef(renew);
  renewRef.current = renew;
  useEffect(() => {
    let alive = true;
    setBytes(null);
    setFailed(false);
    setLimit(null);
    fetchPdf(address, renewRef.current).then(
      (b) => alive && setBytes(b),
      (reason) => {
        logger.error('[FILEVIEWER:PDF] Could not fetch the document', { error: errorText(reason) });
        if (alive && isPdfLimitError(reason)) setLimit(reason.limit);
        else if (alive) setFailed(true);
      },
    );
    return () => {
      alive = false;
    };
  }, [address, attempt]);
  if (limit) return <PdfLimitMessage limit={limit} />;
  if (failed) return <ViewerError onRetry={() => setAttempt((n) => n + 1)} />;
  if (!bytes) return <ViewerLoading />;
  return <PdfBytes bytes={bytes} />;
}

function PdfBytes({ bytes }: { bytes: Uint8Array }) {
  const [failed, setFailed] = useState(false);
  const [limit, setLimit] = useState<PdfLimit | null>(bytes.length > MAX_PDF_BYTES ? 'bytes' : null);
  const onError = useCallback((_: string, exceeded?: PdfLimit) => {
    if (exceeded) setLimit(exceeded);
    else setFailed(true);
  }, []);
  if (limit) return <PdfLimitMessage limit={limit} />;
  if (failed) return <ViewerError />;
  return (
    <Suspense fallback={<ViewerLoading />}>
      <PdfViewer data={bytes} mode="width" onError={onError} />
    </Suspense>
  );
}

const ViewerLoading = () => (
  <p className="p-4 text-sm text-gray-500" data-file-viewer-state="loading">
    {t('knowledge.fileViewer.loading')}
  </p>
);

// A file that could not be read, with the retry where reading it again can help (a drawing fault of
// the bytes in hand cannot).
const ViewerError = ({ onRetry }: { onRetry?: () => void }) => (
  <div className="flex flex-col items-start gap-2 p-4 text-sm text-red-600" role="alert" data-file-viewer-state="error">
    <p>{t('knowledge.fileViewer.errorLoading')}</p>
    {onRetry && (
      <button type="button" data-action="file-retry" className="rounded-md border border-red-300 px-3 py-1 font-medium hover:bg-red-50" onClick={onRetry}>
        {t('common.retry')}
      </button>
    )}
  </div>
);

// Runs the download operation at most once at a time.
function useSingleDownload(download: FileViewerProps['download']) {
  const running = useRef(false);
  const [busy, setBusy] = useState(false);
  const start = useCallback(async () => {
    if (!download || running.current) return;
    running.current = true;
    setBusy(true);
    logger.info('[FILEVIEWER] download started');
    try {
      await download();
      logger.info('[FILEVIEWER] download finished');
    } catch (reason) {
      logger.error('[FILEVIEWER] download failed', { error: errorText(reason) });
    } finally {
      running.current = false;
      setBusy(false);
    }
  }, [download]);
  return { start, busy };
}

export function FileViewer({ url = null, bytes = null, type, name = '', documentId = null, refresh = null, download = null }: FileViewerProps) {
  const kind = viewerKind(type);
  const { shown, renew, retry } = useFreshAddress(url, documentId, refresh, bytes !== null);
  const { start, busy } = useSingleDownload(download);

  if (!bytes && !url) {
    return (
      <div className="flex flex-col items-center gap-2 p-6 text-center" data-file-viewer-state="unavailable">
        <h3 className="font-semibold">{t('knowledge.fileViewer.fileUnavailable')}</h3>
        <p className="text-sm text-gray-600">{t('knowledge.fileViewer.fileUnavailableDescription')}</p>
      </div>
    );
  }
  if (kind === 'pdf' && bytes) return <PdfBytes bytes={bytes} />;
  if (shown.state === 'checking') return <ViewerLoading />;
  if (shown.state === 'failed') return <ViewerError onRetry={retry} />;
  const address = shown.address ?? '';

  if (kind === 'pdf') return <PdfFromAddress address={address} renew={renew} />;
  if (kind === 'image') return <img src={address} alt={name} className="max-h-full max-w-full object-contain" data-file-viewer-state="image" />;
  return (
    <div className="flex flex-col items-center gap-3 p-6 text-center" data-file-viewer-state={kind}>
      <h3 className="font-semibold">{shownFileName(name) || (kind === 'word' ? t('chat.sidePanel.wordDocument') : '')}</h3>
      <p className="text-sm text-gray-600">{t('knowledge.fileViewer.unsupportedType')}</p>
      {kind === 'word' ? (
        <button
          type="button"
          className="rounded-md bg-gray-900 px-3 py-1 text-sm text-white"
          disabled={busy}
          onClick={() => void start()}
          data-file-download=""
        >
          {t('knowledge.fileViewer.download')}
        </button>
      ) : (
        <a
          href={address}
          className="text-sm underline"
          onClick={(e) => {
            e.preventDefault();
            void start();
          }}
          data-file-download=""
        >
          {t('knowledge.fileViewer.download')}
        </a>
      )}
    </div>
  );
}
