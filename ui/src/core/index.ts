// The core: the bridge to the native side, the commands' records, the logger and the plain helpers every
// folder shares. Loading it checks the development switches first (one that is on stops the page).
import './debugFlags';
export {
  type SessionSummary,
  type UserOrganization,
  createKnowledgeDocument,
  deleteSession,
  expandDroppedPaths,
  fetchDefaultOrganizationId,
  fetchOrganizations,
  generateSessionTitle,
  knowledgeListDocuments,
  listSessions,
  listenAuthEvents,
  listenRealtimeResync,
  listenRealtimeSessions,
  listenRealtimeStatus,
  listenTitleUpdates,
  listenUpdateEvents,
  loadSession,
  openUrl,
  saveDefaultOrganizationId,
  saveMessage,
  selectKnowledgeOrganization,
  startRealtime,
  updateSessionTitle,
} from './api';
export { type BodyBytes, type Unlisten, errorText, invoke, invokeBytes, isUnreachable, listen, listenAll, readErrorBody } from './bridge';
export { installDevLogControls } from './devLogControls';
export { type Recording, importRecordOf, recordingsOf, stripSpecialFences } from './fences';
export { shownFileName, shownName } from './fileNames';
export { type DropPosition, bytesToBase64, fileNameOf, listenFileDrop, mimeTypeOf, readDroppedFile } from './files';
export { codePointName, hiddenCharacterParts } from './hiddenCharacters';
export { type LogContext, isDevelopmentRun, logger, shortId } from './logger';
export { type ChatMessage, type ContentBlock, type FileRefSummary, blocksOf } from './messageTypes';
export { type FitMode, type Size, pageGeometry } from './pdfGeometry';
export { MAX_PDF_BYTES, type PdfLimit, PdfLimitError, checkPdfStreams, isPdfLimitError, pdfDocumentOptions, readPdfBody } from './pdfLimits';
export { isMac, primaryKeyCap, shortcutValues } from './platformKeys';
export type { ActiveConnection, SavedConnection } from './practiceConnection';
export { GENERIC_FAILURE_TEXT, previewText } from './text';
export {
  type LocalActionRecord,
  type SearchSection,
  expandNestedJson,
  htmlToText,
  isEmptyResult,
  isUnavailableResult,
  knowledgeDocumentRecordOf,
  knowledgeDocumentRecordOfText,
  localActionRecordOf,
  parseJsonValue,
  resultText,
  searchSectionsOf,
} from './toolResults';
