import { t } from '../i18n';
import { MAX_PDF_BYTES, type PdfLimit } from '../core';

// Why a PDF past the shared limits is not shown.
export const PdfLimitMessage = ({ limit }: { limit: PdfLimit }) => (
  <p className="p-4 text-sm text-gray-700" role="alert" data-file-viewer-state="limit" data-pdf-limit={limit}>
    {limit === 'bytes' ? t('knowledge.fileViewer.pdfTooLarge', { megabytes: MAX_PDF_BYTES / (1024 * 1024) }) : t('knowledge.fileViewer.pdfTooComplex')}
  </p>
);
