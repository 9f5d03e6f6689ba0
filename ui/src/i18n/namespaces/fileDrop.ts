import type { Bilingual } from '../bilingual';

export const fileDrop: Bilingual = {
  en: {
    title: 'Drop files here',
  },
  de: {
    title: 'Dateien hier ablegen',
  },
};
