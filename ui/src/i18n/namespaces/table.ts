import type { Bilingual } from '../bilingual';

export const table: Bilingual = {
  en: {},
  de: {},
};
