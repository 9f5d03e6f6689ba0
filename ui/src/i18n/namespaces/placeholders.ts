import type { Bilingual } from '../bilingual';

export const placeholders: Bilingual = {
  en: {},
  de: {},
};
