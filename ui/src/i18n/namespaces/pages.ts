import type { Bilingual } from '../bilingual';

export const pages: Bilingual = {
  en: {},
  de: {},
};
