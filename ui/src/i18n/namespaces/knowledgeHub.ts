import type { Bilingual } from '../bilingual';

export const knowledgeHub: Bilingual = {
  en: {},
  de: {},
};
