// The toasts of a desktop download: the preparing toast with its Cancel button while a PDF renders,
// then the outcome. Used by the side panel and the document page alike.
import { toast } from 'sonner';
import { showErrorToast } from '../state';
import { t } from '../i18n';
import { downloadDocument, downloadOriginal, notSavedText, renderAndSave, reportDownload, type PdfProgress, type PdfSource } from './documentDownload';
import { shownFileName } from '../core';

export const toastProgress: PdfProgress = {
  showPreparing(fileName, cancel) {
    const id = toast.custom(
      () => (
        <div className="flex items-center gap-3 rounded-lg bg-white px-4 py-3 text-sm shadow-lg" data-pdf-toast="">
          <span className="h-4 w-4 animate-spin rounded-full border-2 border-gray-300 border-t-gray-800" aria-hidden="true" />
          <span className="min-w-0 flex-1 truncate">
            {shownFileName(fileName)} <span className="sr-only">{t('knowledge.document.pdfPreparing')}</span>
          </span>
          <button type="button" className="font-medium" onClick={cancel}>
            {t('knowledge.modal.cancel')}
          </button>
        </div>
      ),
      { duration: Infinity },
    );
    return () => toast.dismiss(id);
  },
};

async function announce(run: Promise<string>, fallbackName = ''): Promise<void> {
  const outcome = await reportDownload(run, fallbackName);
  if (outcome.ok) toast.success(outcome.text);
  else if (outcome.text) showErrorToast(outcome.text);
}

// Downloads a stored document. `saved` is the open editor's save of its latest edits; when it fails
// nothing is downloaded, as the file would miss those edits.
export async function downloadDocumentWithToasts(documentId: string, saved?: () => Promise<boolean>): Promise<void> {
  if (saved && !(await saved().catch(() => false))) {
    showErrorToast(notSavedText());
    return;
  }
  await announce(downloadDocument(documentId, toastProgress));
}

// Saves a document's original file (the file viewer's download, a file document's download button);
// the toast names the saved file, else `name`.
export function downloadOriginalWithToasts(documentId: string, name = ''): Promise<void> {
  return announce(downloadOriginal(documentId), name);
}

// Exports what a view shows (no date line) as a PDF into the download folder.
export function exportPdfWithToasts(source: Omit<PdfSource, 'dateLabel'>): Promise<void> {
  return announce(renderAndSave({ ...source, dateLabel: '' }, toastProgress));
}
