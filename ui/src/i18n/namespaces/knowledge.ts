import type { Bilingual } from '../bilingual';

export const knowledge: Bilingual = {
  en: {},
  de: {},
};
