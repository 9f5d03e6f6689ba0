import type { Bilingual } from '../bilingual';

export const devMode: Bilingual = {
  en: {
    title: 'Developer sign-in',
    description: 'Paste the callback URL from the browser to finish signing in.',
    placeholder: 'corvella://auth/callback?code=...',
    cancel: 'Cancel',
    complete: 'Complete sign-in',
  },
  de: {
    title: 'Entwickler-Anmeldung',
    description: 'Füge die Callback-URL aus dem Browser ein, um die Anmeldung abzuschließen.',
    placeholder: 'corvella://auth/callback?code=...',
    cancel: 'Abbrechen',
    complete: 'Anmeldung abschließen',
  },
};
