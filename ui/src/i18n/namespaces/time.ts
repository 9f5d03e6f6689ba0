import type { Bilingual } from '../bilingual';

export const time: Bilingual = {
  en: {},
  de: {},
};
