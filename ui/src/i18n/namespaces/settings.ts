import type { Bilingual } from '../bilingual';

export const settings: Bilingual = {
  en: {},
  de: {},
};
