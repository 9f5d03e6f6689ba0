import type { Bilingual } from '../bilingual';

export const welcome: Bilingual = {
  en: {},
  de: {},
};
