// The desktop download of a knowledge document: the original file when it has one, else a PDF the
// native side renders from the text. The file name is the title as given; the native side cleans it
// and never overwrites an existing file.
import { invoke, readErrorBody } from '../core';
import { errorText } from '../core';
import { logger } from '../core';
import { getLocale, t } from '../i18n';
import { knowledgePdf, saveKnowledgeDownload } from './knowledgeFiles';
import { shownFileName } from '../core';

export type DownloadStage = 'fetch' | 'original' | 'render' | 'save' | 'image_unavailable' | 'cancelled' | 'nothing_to_download';

export class DocumentDownloadError extends Error {
  constructor(
    readonly stage: DownloadStage,
    readonly cause?: unknown,
  ) {
    super(`document download failed at ${stage}${cause === undefined ? '' : `: ${errorText(cause)}`}`);
    this.name = 'DocumentDownloadError';
  }
}

export type PdfErrorCode = 'render_failed' | 'image_unavailable';

export class DocumentPdfError extends Error {
  constructor(
    readonly code: PdfErrorCode,
    readonly cause?: unknown,
  ) {
    super(`the PDF could not be rendered (${code})${cause === undefined ? '' : `: ${errorText(cause)}`}`);
    this.name = 'DocumentPdfError';
  }
}

interface DocumentBase {
  id: string;
  title: string;
  tags: string[];
  organizationId: string;
  createdAt: string;
  lastEditedAt: string;
  createdBy: string;
  sharedWithRoles: string[];
  sharedWithUsers: string[];
  sourceSessionId: string;
}

export type DownloadDocument =
  | (DocumentBase & { kind: 'file'; fileType: 'pdf' | 'docx' | string; originalFileUrl: string })
  | (DocumentBase & { kind: 'prose'; content: string; contentFormat: 'html' | 'markdown' });

// The knowledge record as the downloads read it; the web platform answers camelCase, older records
// snake_case, so both are accepted.
export function normaliseDocument(record: unknown): DownloadDocument {
  const r = (typeof record === 'object' && record !== null ? record : {}) as Record<string, unknown>;
  const pick = (camel: string, snake: string): unknown => r[camel] ?? r[snake];
  const text = (camel: string, snake: string) => {
    const v = pick(camel, snake);
    return typeof v === 'string' ? v : '';
  };
  const list = (camel: string, snake: string) => {
    const v = pick(camel, snake);
    return Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : [];
  };
  const base: DocumentBase = {
    id: text('id', 'id'),
    title: text('title', 'title'),
    tags: list('tags', 'tags'),
    organizationId: text('organizationId', 'organization_id'),
    createdAt: text('createdAt', 'created_at'),
    lastEditedAt: text('lastEditedAt', 'last_edited_at'),
    createdBy: text('createdBy', 'created_by'),
    sharedWithRoles: list('sharedWithRoles', 'shared_with_roles'),
    sharedWithUsers: list('sharedWithUsers', 'shared_with_users'),
    sourceSessionId: text('sourceSessionId', 'source_session_id'),
  };
  const fileType = text('fileType', 'file_type').toLowerCase();
  if (fileType === 'pdf' || fileType === 'docx') {
    return { ...base, kind: 'file', fileType, originalFileUrl: text('originalFileUrl', 'original_file_url') };
  }
  const format = text('contentFormat', 'content_format') === 'html' ? 'html' : 'markdown';
  return { ...base, kind: 'prose', content: text('content', 'content'), contentFormat: format };
}

export type DownloadKind = 'pdf' | 'original' | 'none';

export function downloadKind(doc: DownloadDocument): DownloadKind {
  if (doc.kind === 'prose') return 'pdf';
  return doc.originalFileUrl ? 'original' : 'none';
}

export function pdfFileName(title: string): string {
  return `${title.trim() || t('knowledge.document.untitledDocument')}.pdf`;
}

export function printLanguage(locale: string = getLocale()): 'de' | 'en' {
  return locale.toLowerCase().startsWith('de') ? 'de' : 'en';
}

// "Last edited 3 March 2026" in the print language; empty when the date cannot be read.
export function dateLine(doc: Pick<DocumentBase, 'lastEditedAt' | 'createdAt'>, lang: 'de' | 'en'): string {
  const when = new Date(doc.lastEditedAt || doc.createdAt);
  if (!doc.lastEditedAt && !doc.createdAt) return '';
  if (Number.isNaN(when.getTime())) return '';
  const date = new Intl.DateTimeFormat(lang === 'de' ? 'de-DE' : 'en-GB', { day: 'numeric', month: 'long', year: 'numeric' }).format(when);
  return lang === 'de' ? `Zuletzt bearbeitet ${date}` : `Last edited ${date}`;
}

export interface PdfSource {
  title: string;
  content: string;
  contentFormat: 'html' | 'markdown';
  dateLabel: string;
}

// The PDF's bytes; a picture the renderer could not fetch comes back from the web platform as 422.
export async function renderPdf(source: PdfSource, lang: 'de' | 'en' = printLanguage()): Promise<Uint8Array> {
  try {
    return await knowledgePdf({
      title: source.title.trim() || t('knowledge.document.untitledDocument'),
      content: source.content,
      contentFormat: source.contentFormat,
      dateLabel: source.dateLabel,
      lang,
    });
  } catch (reason) {
    const body = readErrorBody(reason);
    if (body?.code === 'DOCUMENT_HTTP' && body.status === 422) throw new DocumentPdfError('image_unavailable', reason);
    throw new DocumentPdfError('render_failed', reason);
  }
}

// The hooks through which a download shows its progress; the views give the toast.
export interface PdfProgress {
  // Shown while the PDF is rendered; `cancel` is what its Cancel button calls. Gives back the
  // function that takes the toast away again.
  showPreparing(fileName: string, cancel: () => void): () => void;
}

// Renders and saves a PDF with the preparing toast; a cancelled run is dropped and rejects with stage
// "cancelled", which the caller reports as nothing.
export async function renderAndSave(source: PdfSource, progress: PdfProgress): Promise<string> {
  const fileName = pdfFileName(source.title);
  let cancelled = false;
  let cancel: () => void = () => {};
  const cancelledRun = new Promise<never>((_, reject) => {
    cancel = () => {
      cancelled = true;
      reject(new DocumentDownloadError('cancelled'));
    };
  });
  const hide = progress.showPreparing(fileName, () => cancel());
  let pdf: Uint8Array;
  try {
    pdf = await Promise.race([renderPdf(source), cancelledRun]);
  } catch (reason) {
    if (reason instanceof DocumentDownloadError) throw reason;
    const code = reason instanceof DocumentPdfError ? reason.code : 'render_failed';
    throw new DocumentDownloadError(code === 'image_unavailable' ? 'image_unavailable' : 'render', reason);
  } finally {
    hide();
  }
  if (cancelled) throw new DocumentDownloadError('cancelled');
  try {
    return await saveKnowledgeDownload(pdf, fileName);
  } catch (reason) {
    throw new DocumentDownloadError('save', reason);
  }
}

// Saves the document's original file into the download folder; the saved file's full path.
export async function downloadOriginal(documentId: string): Promise<string> {
  try {
    return await invoke<string>('download_knowledge_file', { documentId });
  } catch (reason) {
    throw new DocumentDownloadError('original', reason);
  }
}

// Reads the document and downloads it; the saved file's full path.
export async function downloadDocument(documentId: string, progress: PdfProgress): Promise<string> {
  let doc: DownloadDocument;
  try {
    doc = normaliseDocument(await invoke('knowledge_get_document', { documentId }));
  } catch (reason) {
    throw new DocumentDownloadError('fetch', reason);
  }
  const kind = downloadKind(doc);
  if (kind === 'none') throw new DocumentDownloadError('nothing_to_download');
  if (kind === 'original') return downloadOriginal(documentId);
  if (doc.kind !== 'prose') throw new DocumentDownloadError('nothing_to_download');
  return renderAndSave({ title: doc.title, content: doc.content, contentFormat: doc.contentFormat, dateLabel: dateLine(doc, printLanguage()) }, progress);
}

export function savedFileName(path: string): string {
  const parts = path.split(/[\\/]/).filter((p) => p !== '');
  return parts[parts.length - 1] ?? path;
}

// What the person reads after a failed download; null where nothing is said (a cancelled run).
export function downloadFailureText(stage: DownloadStage): string | null {
  if (stage === 'cancelled') return null;
  if (stage === 'image_unavailable') return t('knowledge.document.downloadImageUnavailable');
  return t('knowledge.document.downloadFailed');
}

export type DownloadOutcome = { ok: true; text: string } | { ok: false; text: string | null };

// A finished download turned into its toast text and its log line; `fallbackName` names the file
// when the answered path has no last segment.
export async function reportDownload(run: Promise<string>, fallbackName = ''): Promise<DownloadOutcome> {
  try {
    const path = await run;
    const filename = shownFileName((typeof path === 'string' ? savedFileName(path) : '') || fallbackName);
    logger.info('[DOWNLOAD:DESKTOP] Document downloaded', { file: filename });
    return { ok: true, text: t('knowledge.fileViewer.downloadSaved', { filename }) };
  } catch (reason) {
    const stage = reason instanceof DocumentDownloadError ? reason.stage : 'fetch';
    if (stage === 'cancelled') return { ok: false, text: null };
    logger.error('[DOWNLOAD:DESKTOP] Document download failed', { stage, error: errorText(reason) });
    return { ok: false, text: downloadFailureText(stage) };
  }
}

// The text for a document whose latest edits could not be saved before the download.
export function notSavedText(): string {
  return t('knowledge.document.downloadNotSaved');
}
