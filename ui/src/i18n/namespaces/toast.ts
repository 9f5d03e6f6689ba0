import type { Bilingual } from '../bilingual';

export const toast: Bilingual = {
  en: {
    settingsSaved: 'Settings saved',
    csvDownloaded: 'CSV downloaded',
    dataInserted: 'Data inserted',
    notifications: 'Notifications (Alt+T)',
  },
  de: {
    settingsSaved: 'Einstellungen gespeichert',
    csvDownloaded: 'CSV heruntergeladen',
    dataInserted: 'Daten eingefügt',
    notifications: 'Benachrichtigungen (Alt+T)',
  },
};
