import type { Bilingual } from '../bilingual';

export const devMode: Bilingual = {
  en: {},
  de: {},
};
