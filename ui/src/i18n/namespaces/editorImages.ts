import type { Bilingual } from '../bilingual';

export const editorImages: Bilingual = {
  en: {},
  de: {},
};
