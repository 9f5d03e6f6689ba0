import type { Bilingual } from '../bilingual';

export const tool: Bilingual = {
  en: {
    output: 'Output',
    noResults: 'No results',
    rowCount: '{count} row',
    rowCount_plural: '{count} rows',
    pdfDocument: 'PDF document',
  },
  de: {
    output: 'Ausgabe',
    noResults: 'Keine Ergebnisse',
    rowCount: '{count} Zeile',
    rowCount_plural: '{count} Zeilen',
    pdfDocument: 'PDF-Dokument',
  },
};
