import type { Bilingual } from '../bilingual';

export const buttons: Bilingual = {
  en: {
    save: 'Save',
    saveChanges: 'Save changes',
    saving: 'Saving...',
  },
  de: {
    save: 'Speichern',
    saveChanges: 'Änderungen speichern',
    saving: 'Wird gespeichert...',
  },
};
