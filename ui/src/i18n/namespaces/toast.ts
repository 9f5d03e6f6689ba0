import type { Bilingual } from '../bilingual';

export const toast: Bilingual = {
  en: {},
  de: {},
};
