import type { Bilingual } from '../bilingual';

export const nav: Bilingual = {
  en: {},
  de: {},
};
