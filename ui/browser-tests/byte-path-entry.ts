// The byte path's test page: the front end's knowledge-file calls, for the browser suite to drive.
// Served by Vite's development server; never shipped.
import { knowledgePdf, saveKnowledgeDownload, uploadKnowledgeFile } from '../src/files/knowledgeFiles';

declare global {
  interface Window {
    __knowledgeFiles?: {
      uploadKnowledgeFile: typeof uploadKnowledgeFile;
      knowledgePdf: typeof knowledgePdf;
      saveKnowledgeDownload: typeof saveKnowledgeDownload;
    };
  }
}

window.__knowledgeFiles = { uploadKnowledgeFile, knowledgePdf, saveKnowledgeDownload };
