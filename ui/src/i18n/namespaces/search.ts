import type { Bilingual } from '../bilingual';

export const search: Bilingual = {
  en: {},
  de: {},
};
