// Files and attachments, as the chat and the knowledge base use them: the checks of a file and of a
// batch, folders and files dropped from the system, the previews and the viewer, the document panel,
// the knowledge base's file transfers and the downloads with their toasts. The PDF pages are drawn by
// pdf.js, which loads with the first page shown (PdfFirstPage, under a Suspense).
import { lazy } from 'react';

export {
  ACCEPTED_TYPES,
  addFiles,
  checkFile,
  checkText,
  FILE_PICKER_ACCEPT,
  MAX_FILE_BYTES,
  MAX_FILES_PER_MESSAGE,
  type AddOutcome,
  type FileCheck,
} from './fileChecks';
export { refusalText } from './dropTexts';
export { fromBrowserEntry, readDropEntries, type WalkEntry } from './folderWalker';
export { readOsDrop } from './osDrop';
export { DESKTOP, type PlatformAdapter } from './platform';
export { FileRefsProvider, scopeKey, useFileRefs } from './FileRefsProvider';
export { PreviewPanel, typePill } from './PreviewPanel';
export { SidePanelLayout } from './SidePanel';
export { TagEditor } from './TagEditor';
export { FileViewer, fetchPdf } from './FileViewer';
export { DocumentPanel } from './DocumentPanel';
export { messageMarkdown } from './panelSource';
export { refreshSignedUrl, uploadKnowledgeFile, type UploadResponse } from './knowledgeFiles';
export { downloadDocumentWithToasts, downloadOriginalWithToasts } from './downloadToasts';

export const PdfFirstPage = lazy(() => import('./PdfViewer').then((m) => ({ default: m.PdfFirstPage })));
