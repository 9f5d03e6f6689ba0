import type { Bilingual } from '../bilingual';

export const environment: Bilingual = {
  en: {
    test: 'TEST',
    production: 'PRODUCTION DATABASE',
    unknown: 'ENVIRONMENT UNKNOWN',
  },
  de: {
    test: 'TEST',
    production: 'PRODUKTIONSDATENBANK',
    unknown: 'UMGEBUNG UNBEKANNT',
  },
};
