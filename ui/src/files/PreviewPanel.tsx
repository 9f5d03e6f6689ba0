import { lazy, Suspense, useCallback, useEffect, useState } from 'react';
import { t } from '../i18n';
import { shownFileName } from '../core';
import { PdfLimitMessage } from './PdfLimitMessage';
import type { PdfLimit } from '../core';

// A held file shown in the side panel: PDFs through the PDF viewer, images whole, anything else as
// its type. Arrow keys and the buttons move between the held files.
const PdfViewer = lazy(() => import('./PdfViewer').then((m) => ({ default: m.PdfViewer })));

export function typePill(file: { name: string; type: string }): string {
  const dot = file.name.lastIndexOf('.');
  if (dot > 0 && dot < file.name.length - 1) return file.name.slice(dot + 1).toUpperCase();
  const subtype = file.type.split('/')[1];
  return subtype ? subtype.toUpperCase() : t('common.file');
}

export interface PreviewPanelProps {
  files: readonly File[];
  index: number;
  onIndexChange: (index: number) => void;
  onClose: () => void;
  surface?: 'web' | 'desktop';
}

function FileBody({ file, surface }: { file: File; surface: 'web' | 'desktop' }) {
  const [bytes, setBytes] = useState<Uint8Array | null>(null);
  const [url, setUrl] = useState<string | null>(null);
  const [failed, setFailed] = useState(false);
  // The limit a PDF past the shared limits exceeded: its message is shown instead of the pages.
  const [limit, setLimit] = useState<PdfLimit | null>(null);
  const onError = useCallback((_: string, exceeded?: PdfLimit) => (exceeded ? setLimit(exceeded) : setFailed(true)), []);
  const isPdf = file.type === 'application/pdf';
  const isImage = file.type.startsWith('image/');

  useEffect(() => {
    setFailed(false);
    setLimit(null);
    setBytes(null);
    if (isPdf) {
      let live = true;
      file.arrayBuffer().then(
        (b) => live && setBytes(new Uint8Array(b)),
        () => live && setFailed(true),
      );
      return () => {
        live = false;
      };
    }
  }, [file, isPdf]);

  useEffect(() => {
    if (!isImage && surface !== 'web') return;
    const made = URL.createObjectURL(file);
    setUrl(made);
    return () => URL.revokeObjectURL(made);
  }, [file, isImage, surface]);

  if (limit) return <PdfLimitMessage limit={limit} />;
  if (failed) return <p className="p-4 text-sm text-red-600">{t('chat.fileLoadError')}</p>;
  return (
    <>
      {isPdf && bytes && (
        <Suspense fallback={null}>
          <PdfViewer data={bytes} mode="width" onError={onError} />
        </Suspense>
      )}
      {isImage && url && <img src={url} alt={file.name} className="max-h-full max-w-full object-contain" />}
      {!isPdf && !isImage && <span className="rounded bg-gray-100 px-2 py-1 text-xs font-semibold">{typePill(file)}</span>}
      {surface === 'web' && url && (
        <a href={url} download={file.name} className="text-sm underline">
          {shownFileName(file.name)}
        </a>
      )}
    </>
  );
}

export function PreviewPanel({ files, index, onIndexChange, onClose, surface = 'desktop' }: PreviewPanelProps) {
  const file = files[index];
  const atStart = index <= 0;
  const atEnd = index >= files.length - 1;

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'ArrowLeft' && !atStart) onIndexChange(index - 1);
      if (e.key === 'ArrowRight' && !atEnd) onIndexChange(index + 1);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [index, atStart, atEnd, onIndexChange]);

  if (!file) return null;
  return (
    <section className="flex h-full flex-col" data-preview-panel="">
      <header className="flex items-center gap-2 border-b px-3 py-2">
        <h2 className="min-w-0 flex-1 truncate text-sm font-semibold">{shownFileName(file.name)}</h2>
        <span className="text-xs text-gray-500">{t('chat.filePosition', { current: index + 1, total: files.length })}</span>
        <button type="button" aria-label={t('chat.previousFile')} disabled={atStart} onClick={() => onIndexChange(index - 1)}>
          ‹
        </button>
        <button type="button" aria-label={t('chat.nextFile')} disabled={atEnd} onClick={() => onIndexChange(index + 1)}>
          ›
        </button>
        <button type="button" aria-label={t('chat.closePreview')} onClick={onClose}>
          ×
        </button>
      </header>
      <div className="min-h-0 flex-1 overflow-auto">
        <FileBody file={file} surface={surface} />
      </div>
    </section>
  );
}
