import type { Bilingual } from '../bilingual';

export const labels: Bilingual = {
  en: {},
  de: {},
};
