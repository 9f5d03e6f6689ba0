import type { Bilingual } from '../bilingual';

export const vireon: Bilingual = {
  en: {},
  de: {},
};
