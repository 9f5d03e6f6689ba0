import type { Bilingual } from '../bilingual';

export const footer: Bilingual = {
  en: {},
  de: {},
};
