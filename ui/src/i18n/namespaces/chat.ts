import type { Bilingual } from '../bilingual';

export const chat: Bilingual = {
  en: {},
  de: {},
};
