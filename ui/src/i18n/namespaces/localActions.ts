import type { Bilingual } from '../bilingual';

export const localActions: Bilingual = {
  en: {},
  de: {},
};
