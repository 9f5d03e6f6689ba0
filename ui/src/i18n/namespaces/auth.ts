import type { Bilingual } from '../bilingual';

export const auth: Bilingual = {
  en: {},
  de: {},
};
