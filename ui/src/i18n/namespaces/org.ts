import type { Bilingual } from '../bilingual';

export const org: Bilingual = {
  en: {},
  de: {},
};
