import type { Bilingual } from '../bilingual';

export const app: Bilingual = {
  en: {},
  de: {},
};
