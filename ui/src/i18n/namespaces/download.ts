import type { Bilingual } from '../bilingual';

export const download: Bilingual = {
  en: {},
  de: {},
};
