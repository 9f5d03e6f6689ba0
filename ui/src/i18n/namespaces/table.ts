import type { Bilingual } from '../bilingual';

export const table: Bilingual = {
  en: {
    downloadCsv: 'Download CSV',
    useData: 'Use data',
  },
  de: {
    downloadCsv: 'CSV herunterladen',
    useData: 'Daten verwenden',
  },
};
