import type { Bilingual } from '../bilingual';

export const fileDrop: Bilingual = {
  en: {},
  de: {},
};
