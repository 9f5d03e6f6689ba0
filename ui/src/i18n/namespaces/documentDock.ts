import type { Bilingual } from '../bilingual';

export const documentDock: Bilingual = {
  en: {
    minimise: 'Open beside the app',
  },
  de: {
    minimise: 'Neben der App öffnen',
  },
};
