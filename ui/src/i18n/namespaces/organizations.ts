import type { Bilingual } from '../bilingual';

export const organizations: Bilingual = {
  en: {},
  de: {},
};
