import type { Bilingual } from '../bilingual';

export const notes: Bilingual = {
  en: {},
  de: {},
};
