import type { Bilingual } from '../bilingual';

export const componentBadge: Bilingual = {
  en: {},
  de: {},
};
