import type { Bilingual } from '../bilingual';

export const modals: Bilingual = {
  en: {
    shareDocument: "Share document",
    editDocument: "Edit document",
    deleteDocumentTitle: "Delete document?",
    deleteDocumentMessage: "“{title}” will be deleted permanently. This cannot be undone.",
    sharedWith: "Shared with",
  },
  de: {
    shareDocument: "Dokument teilen",
    editDocument: "Dokument bearbeiten",
    deleteDocumentTitle: "Dokument löschen?",
    deleteDocumentMessage: "„{title}“ wird endgültig gelöscht. Das kann nicht rückgängig gemacht werden.",
    sharedWith: "Geteilt mit",
  },
};
