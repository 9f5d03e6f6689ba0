import type { Bilingual } from '../bilingual';

export const labels: Bilingual = {
  en: {
    created: 'Created',
    updated: 'Updated',
    private: 'Private',
    privateDescription: 'Only you can see this',
    shared: 'Shared',
    sharedDescription: 'Organization members can see this',
    toggleSidebar: 'Toggle sidebar',
    userMenu: 'User menu',
    visibility: 'Visibility',
    content: 'Content',
  },
  de: {
    created: 'Erstellt',
    updated: 'Aktualisiert',
    private: 'Privat',
    privateDescription: 'Nur du kannst das sehen',
    shared: 'Geteilt',
    sharedDescription: 'Mitglieder der Organisation können das sehen',
    toggleSidebar: 'Seitenleiste ein-/ausblenden',
    userMenu: 'Benutzermenü',
    visibility: 'Sichtbarkeit',
    content: 'Inhalt',
  },
};
