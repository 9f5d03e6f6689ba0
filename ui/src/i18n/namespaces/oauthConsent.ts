import type { Bilingual } from '../bilingual';

export const oauthConsent: Bilingual = {
  en: {
    title: 'Sign in to corvella',
    continueAs: 'Continue as {email}',
    wantsToSignIn: '{app} wants to sign you in with your corvella account.',
    desktopApp: 'the corvella desktop app',
    continue: 'Continue',
    otherAccount: 'Use another account',
    cancel: 'Cancel',
    leaving: 'Returning to the app...',
    openApp: 'Open the app',
    invalid: 'This sign-in request is not valid. Please start again from the app.',
    cancelled: 'Sign-in cancelled. You can close this page.',
    signedOut: 'You have been signed out.',
  },
  de: {
    title: 'Bei corvella anmelden',
    continueAs: 'Weiter als {email}',
    wantsToSignIn: '{app} möchte dich mit deinem corvella-Konto anmelden.',
    desktopApp: 'die corvella-Desktop-App',
    continue: 'Weiter',
    otherAccount: 'Anderes Konto verwenden',
    cancel: 'Abbrechen',
    leaving: 'Zurück zur App...',
    openApp: 'App öffnen',
    invalid: 'Diese Anmeldeanfrage ist ungültig. Bitte starte erneut in der App.',
    cancelled: 'Anmeldung abgebrochen. Du kannst diese Seite schließen.',
    signedOut: 'Du wurdest abgemeldet.',
  },
};
