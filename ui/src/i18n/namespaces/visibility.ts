import type { Bilingual } from '../bilingual';

export const visibility: Bilingual = {
  en: {},
  de: {},
};
