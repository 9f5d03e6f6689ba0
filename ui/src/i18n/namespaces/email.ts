import type { Bilingual } from '../bilingual';

export const email: Bilingual = {
  en: {},
  de: {},
};
