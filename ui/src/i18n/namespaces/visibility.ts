import type { Bilingual } from '../bilingual';

export const visibility: Bilingual = {
  en: {
    private: 'Private',
    shared: 'Shared',
  },
  de: {
    private: 'Privat',
    shared: 'Geteilt',
  },
};
