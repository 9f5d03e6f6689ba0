import type { Bilingual } from '../bilingual';

export const landing: Bilingual = {
  en: {},
  de: {},
};
