import type { Bilingual } from '../bilingual';

export const connection: Bilingual = {
  en: {},
  de: {},
};
