import type { Bilingual } from '../bilingual';

export const projects: Bilingual = {
  en: {},
  de: {},
};
