import type { Bilingual } from '../bilingual';

export const agents: Bilingual = {
  en: {},
  de: {},
};
