import type { Bilingual } from '../bilingual';

export const dateGroups: Bilingual = {
  en: {},
  de: {},
};
