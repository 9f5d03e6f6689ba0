import type { Bilingual } from '../bilingual';

export const chats: Bilingual = {
  en: {},
  de: {},
};
