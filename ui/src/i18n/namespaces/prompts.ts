import type { Bilingual } from '../bilingual';

export const prompts: Bilingual = {
  en: {},
  de: {},
};
