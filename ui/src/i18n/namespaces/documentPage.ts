import type { Bilingual } from '../bilingual';

export const documentPage: Bilingual = {
  en: {},
  de: {},
};
