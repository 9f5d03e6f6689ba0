import type { Bilingual } from '../bilingual';

export const status: Bilingual = {
  en: {},
  de: {},
};
