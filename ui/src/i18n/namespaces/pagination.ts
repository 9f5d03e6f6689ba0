import type { Bilingual } from '../bilingual';

export const pagination: Bilingual = {
  en: {},
  de: {},
};
