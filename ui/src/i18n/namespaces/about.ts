import type { Bilingual } from '../bilingual';

export const about: Bilingual = {
  en: {
    visitWebsite: 'Visit website',
  },
  de: {
    visitWebsite: 'Website besuchen',
  },
};
