import type { Bilingual } from '../bilingual';

export const connection: Bilingual = {
  en: {
    testing: 'Testing connection...',
    notConfigured: 'Not configured',
    connected: 'Connected',
    error: 'Connection error',
    connectionRefused: 'Connection refused. Please check host and port.',
    authFailed: 'Authentication failed. Please check user name and password.',
    dbNotFound: 'Database not found.',
    timeout: 'The connection timed out.',
    sslError: 'The encrypted connection could not be established.',
    failed: 'Connection failed',
    connectionError: 'Connection error. Please check the connection settings.',
  },
  de: {
    testing: 'Verbindung wird getestet...',
    notConfigured: 'Nicht konfiguriert',
    connected: 'Verbunden',
    error: 'Verbindungsfehler',
    connectionRefused: 'Verbindung abgelehnt. Bitte Host und Port prüfen.',
    authFailed: 'Anmeldung fehlgeschlagen. Bitte Benutzername und Passwort prüfen.',
    dbNotFound: 'Datenbank nicht gefunden.',
    timeout: 'Zeitüberschreitung bei der Verbindung.',
    sslError: 'Die verschlüsselte Verbindung konnte nicht aufgebaut werden.',
    failed: 'Verbindung fehlgeschlagen',
    connectionError: 'Verbindungsfehler. Bitte prüfe die Verbindungseinstellungen.',
  },
};
