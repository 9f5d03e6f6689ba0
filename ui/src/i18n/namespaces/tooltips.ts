import type { Bilingual } from '../bilingual';

export const tooltips: Bilingual = {
  en: {},
  de: {},
};
