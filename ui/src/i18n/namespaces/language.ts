import type { Bilingual } from '../bilingual';

export const language: Bilingual = {
  en: {
    title: 'Language',
    english: 'English',
    german: 'Deutsch',
  },
  de: {
    title: 'Sprache',
    english: 'English',
    german: 'Deutsch',
  },
};
