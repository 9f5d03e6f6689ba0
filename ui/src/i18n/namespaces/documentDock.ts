import type { Bilingual } from '../bilingual';

export const documentDock: Bilingual = {
  en: {},
  de: {},
};
