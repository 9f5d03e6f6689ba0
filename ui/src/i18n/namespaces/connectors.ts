import type { Bilingual } from '../bilingual';

export const connectors: Bilingual = {
  en: {},
  de: {},
};
