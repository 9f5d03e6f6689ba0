import type { Bilingual } from '../bilingual';

export const org: Bilingual = {
  en: {
    selectOrg: 'Select organization',
    personal: 'Personal',
    team: 'Team',
    noActiveOrg: 'No active organization',
  },
  de: {
    selectOrg: 'Organisation auswählen',
    personal: 'Persönlich',
    team: 'Team',
    noActiveOrg: 'Keine aktive Organisation',
  },
};
