// The checks and the sending of the upload dialog, apart from its view.
import { errorText } from '../core/bridge';
import { uploadKnowledgeFile, type UploadResponse } from '../files/knowledgeFiles';
import { t } from '../i18n/texts';

export const MAX_UPLOAD_BYTES = 10 * 1024 * 1024;
export const PDF_TYPE = 'application/pdf';
export const DOCX_TYPE = 'application/vnd.openxmlformats-officedocument.wordprocessingml.document';

export type UploadStatus = 'pending' | 'uploading' | 'processing' | 'completed' | 'error';

export interface UploadItem {
  id: string;
  file: File;
  status: UploadStatus;
  progress: number;
  error?: string;
}

// The reason a file is refused, or null when it may be listed.
export function refusal(file: Pick<File, 'name' | 'type' | 'size'>): string | null {
  const name = file.name.toLowerCase();
  const typed = (name.endsWith('.pdf') && file.type === PDF_TYPE) || (name.endsWith('.docx') && file.type === DOCX_TYPE);
  if (!typed) return t('knowledge.upload.invalidFileType');
  if (file.size > MAX_UPLOAD_BYTES) return t('knowledge.upload.fileTooLarge');
  return null;
}

export const newItem = (file: File): UploadItem => ({
  id: `${Date.now()}-${Math.random().toString(36).slice(2, 9)}`,
  file,
  status: 'pending',
  progress: 0,
});

// The MIME type of a dropped path, from its extension.
export function typeOfPath(path: string): string {
  const lower = path.toLowerCase();
  if (lower.endsWith('.pdf')) return PDF_TYPE;
  if (lower.endsWith('.docx')) return DOCX_TYPE;
  return 'application/octet-stream';
}

// Sends the pending items one after another; `update` reports each change; the new documents' ids.
export async function sendAll(
  items: readonly UploadItem[],
  organizationId: string,
  update: (id: string, patch: Partial<UploadItem>) => void,
  send: typeof uploadKnowledgeFile = uploadKnowledgeFile,
): Promise<{ uploaded: string[]; failed: number }> {
  const uploaded: string[] = [];
  let failed = 0;
  for (const item of items) {
    if (item.status !== 'pending') continue;
    update(item.id, { status: 'uploading', progress: 0 });
    let answer: UploadResponse | null = null;
    let error: string | undefined;
    try {
      answer = await send(item.file, item.file.name, item.file.type, organizationId);
    } catch (reason) {
      error = errorText(reason) || t('knowledge.upload.uploadFailed');
    }
    if (answer?.success) {
      update(item.id, { status: 'completed', progress: 100 });
      if (answer.document?.id) uploaded.push(answer.document.id);
    } else {
      failed += 1;
      update(item.id, { status: 'error', error: error ?? answer?.error ?? t('knowledge.upload.uploadFailed') });
    }
  }
  return { uploaded, failed };
}
