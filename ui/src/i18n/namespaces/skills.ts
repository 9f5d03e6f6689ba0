import type { Bilingual } from '../bilingual';

export const skills: Bilingual = {
  en: {},
  de: {},
};
