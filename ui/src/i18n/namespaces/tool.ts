import type { Bilingual } from '../bilingual';

export const tool: Bilingual = {
  en: {},
  de: {},
};
