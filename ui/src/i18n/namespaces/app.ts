import type { Bilingual } from '../bilingual';

export const app: Bilingual = {
  en: {
    name: 'corvella',
  },
  de: {
    name: 'corvella',
  },
};
