import type { Bilingual } from '../bilingual';

export const about: Bilingual = {
  en: {},
  de: {},
};
