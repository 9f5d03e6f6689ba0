import type { Bilingual } from '../bilingual';

export const welcome: Bilingual = {
  en: {
    start: 'Get started',
  },
  de: {
    start: 'Jetzt starten',
  },
};
