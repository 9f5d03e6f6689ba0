import type { Bilingual } from '../bilingual';

export const modals: Bilingual = {
  en: {
    shareDocument: 'Share document',
    editDocument: 'Edit document',
    deleteDocumentTitle: 'Delete document?',
    deleteDocumentMessage: 'This document will be deleted permanently. This cannot be undone.',
    sharedWith: 'Shared with',
  },
  de: {
    shareDocument: 'Dokument teilen',
    editDocument: 'Dokument bearbeiten',
    deleteDocumentTitle: 'Dokument löschen?',
    deleteDocumentMessage: 'Dieses Dokument wird endgültig gelöscht. Das kann nicht rückgängig gemacht werden.',
    sharedWith: 'Geteilt mit',
  },
};
