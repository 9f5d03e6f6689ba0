import type { Bilingual } from '../bilingual';

export const dashboard: Bilingual = {
  en: {},
  de: {},
};
