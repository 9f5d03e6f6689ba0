import type { Bilingual } from '../bilingual';

export const knowledgeEditor: Bilingual = {
  en: {},
  de: {},
};
