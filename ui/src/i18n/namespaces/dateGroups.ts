import type { Bilingual } from '../bilingual';

export const dateGroups: Bilingual = {
  en: {
    today: 'Today',
    yesterday: 'Yesterday',
    previous7Days: 'Previous 7 days',
    older: 'Older',
  },
  de: {
    today: 'Heute',
    yesterday: 'Gestern',
    previous7Days: 'Letzte 7 Tage',
    older: 'Älter',
  },
};
