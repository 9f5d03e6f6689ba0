// The knowledge base's files as the pages move them: bytes always take the bridge's byte path, so a
// 10 MiB upload or a 25 MiB PDF never becomes a list of numbers in JSON.
import { invoke, invokeBytes, type BodyBytes } from '../core';
import { refreshedAddress } from './fileLinks';

// What the web platform says about an uploaded file's new document.
export interface UploadedDocument {
  id: string;
  title: string;
  fileType: string;
  originalFileUrl: string;
}

export interface UploadResponse {
  success: boolean;
  error?: string;
  document?: UploadedDocument;
}

// The print request the web platform renders (its keys are the web platform's).
export interface PrintRequest {
  title: string;
  content: string;
  contentFormat: 'html' | 'markdown';
  dateLabel: string;
  lang: string;
}

const EMPTY = new Uint8Array(0);

export function uploadKnowledgeFile(file: BodyBytes, fileName: string, fileType: string, organizationId: string): Promise<UploadResponse> {
  return invokeBytes<UploadResponse>('upload_knowledge_file', file, { args: { fileName, fileType, organizationId } });
}

// The PDF's bytes. The print request travels as the call's raw body (up to 512 KiB of text).
export async function knowledgePdf(request: PrintRequest): Promise<Uint8Array> {
  const body = new TextEncoder().encode(JSON.stringify(request));
  const answer = await invokeBytes<unknown>('knowledge_pdf', body.byteLength ? body : EMPTY);
  if (!(answer instanceof Uint8Array)) throw new Error('the PDF did not arrive as bytes');
  return answer;
}

// Saves a PDF the page holds into the download folder; the saved file's full path.
export function saveKnowledgeDownload(pdf: BodyBytes, fileName: string): Promise<string> {
  return invokeBytes<string>('knowledge_save_download', pdf, { headers: { 'x-file-name': encodeURIComponent(fileName) } });
}

// A fresh signed address of a document's original file, for the file viewer.
export async function refreshSignedUrl(documentId: string): Promise<string> {
  return refreshedAddress(await invoke<unknown>('refresh_signed_url', { documentId }));
}
