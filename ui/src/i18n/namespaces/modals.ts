import type { Bilingual } from '../bilingual';

export const modals: Bilingual = {
  en: {},
  de: {},
};
