import type { Bilingual } from '../bilingual';

export const acceptInvite: Bilingual = {
  en: {},
  de: {},
};
