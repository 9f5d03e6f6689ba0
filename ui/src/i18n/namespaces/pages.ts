import type { Bilingual } from '../bilingual';

export const pages: Bilingual = {
  en: {
    chats: 'Chats',
  },
  de: {
    chats: 'Chats',
  },
};
