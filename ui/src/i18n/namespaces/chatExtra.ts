import type { Bilingual } from '../bilingual';

export const chatExtra: Bilingual = {
  en: {},
  de: {},
};
