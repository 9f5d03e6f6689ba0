import type { Bilingual } from '../bilingual';

export const buttons: Bilingual = {
  en: {},
  de: {},
};
