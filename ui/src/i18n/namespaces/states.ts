import type { Bilingual } from '../bilingual';

export const states: Bilingual = {
  en: {
    loading: 'Loading...',
    errorPrefix: 'Error:',
    backToNewChat: 'Back to New Chat',
    routeNotFound: '404 - Route not found',
    noSessionId: 'No session ID provided',
    noSessionLoaded: 'No session loaded. Please select a chat from the sidebar.',
    loadingChat: 'Loading the chat…',
    chatLoadFailed: 'This chat could not be loaded.',
    unreachableHint: 'The service cannot be reached. Try again when the connection is back.',
    pasteCallbackUrl: 'Please paste the callback URL',
  },
  de: {
    loading: 'Lädt...',
    errorPrefix: 'Fehler:',
    backToNewChat: 'Zurück zum neuen Chat',
    routeNotFound: '404 - Seite nicht gefunden',
    noSessionId: 'Keine Sitzungs-ID angegeben',
    noSessionLoaded: 'Keine Sitzung geladen. Bitte wählen Sie einen Chat aus der Seitenleiste.',
    loadingChat: 'Der Chat wird geladen…',
    chatLoadFailed: 'Dieser Chat konnte nicht geladen werden.',
    unreachableHint: 'Der Dienst ist nicht erreichbar. Versuche es erneut, sobald die Verbindung wieder steht.',
    pasteCallbackUrl: 'Bitte fügen Sie die Callback-URL ein',
  },
};
