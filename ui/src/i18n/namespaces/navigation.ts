import type { Bilingual } from '../bilingual';

export const navigation: Bilingual = {
  en: {},
  de: {},
};
