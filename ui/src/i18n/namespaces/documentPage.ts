import type { Bilingual } from '../bilingual';

export const documentPage: Bilingual = {
  en: {
    loading: 'Loading…',
    missing: "This document doesn't exist, or it isn't shared with you.",
    failed: 'The document could not be loaded.',
    retry: 'Try again',
    back: 'Back',
    held: 'This document is still open somewhere else and could not be saved there. Check your connection and try again.',
    unsavedStays: 'The open document could not be saved and stays open. Check your connection and try again.',
    visibilityFailed: 'Could not update visibility. Please try again.',
    everyoneIn: 'Everyone in {organization}',
    copyLinkFailed: 'Could not copy the link',
    deleteFailed: 'Failed to delete document. Please try again.',
    viewInChat: 'View in Chat',
    writing: {
      status: 'Being written …',
      stopping: 'Stopping …',
      stopped: 'Stopped – here is what was written until then.',
      failed: "The AI didn't finish writing this document – here is what was written until then.",
    },
  },
  de: {
    loading: 'Lädt…',
    missing: 'Dieses Dokument gibt es nicht, oder es ist nicht mit dir geteilt.',
    failed: 'Das Dokument konnte nicht geladen werden.',
    retry: 'Erneut versuchen',
    back: 'Zurück',
    held: 'Dieses Dokument ist noch an anderer Stelle geöffnet und konnte dort nicht gespeichert werden. Prüfe deine Verbindung und versuche es erneut.',
    unsavedStays: 'Das geöffnete Dokument konnte nicht gespeichert werden und bleibt offen. Prüfe deine Verbindung und versuche es erneut.',
    visibilityFailed: 'Sichtbarkeit konnte nicht geändert werden. Bitte versuche es erneut.',
    everyoneIn: 'Alle in {organization}',
    copyLinkFailed: 'Der Link konnte nicht kopiert werden',
    deleteFailed: 'Dokument konnte nicht gelöscht werden. Bitte versuche es erneut.',
    viewInChat: 'Im Chat ansehen',
    writing: {
      status: 'Wird geschrieben …',
      stopping: 'Wird gestoppt …',
      stopped: 'Gestoppt – hier ist, was bis dahin geschrieben wurde.',
      failed: 'Die KI hat dieses Dokument nicht fertig geschrieben – hier ist, was bis dahin geschrieben wurde.',
    },
  },
};
