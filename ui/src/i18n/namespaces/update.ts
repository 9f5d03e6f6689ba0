import type { Bilingual } from '../bilingual';

export const update: Bilingual = {
  en: {
    downloading: 'Downloading update v{version}... {percentage}%',
    available: 'A new version v{version} is available',
    later: 'Later',
    updateRestart: 'Update & Restart',
  },
  de: {
    downloading: 'Update v{version} wird heruntergeladen... {percentage}%',
    available: 'Eine neue Version v{version} ist verfügbar',
    later: 'Später',
    updateRestart: 'Aktualisieren & Neustarten',
  },
};
