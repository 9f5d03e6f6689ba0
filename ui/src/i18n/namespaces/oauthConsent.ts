import type { Bilingual } from '../bilingual';

export const oauthConsent: Bilingual = {
  en: {},
  de: {},
};
