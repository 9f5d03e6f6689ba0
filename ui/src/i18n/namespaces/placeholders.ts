import type { Bilingual } from '../bilingual';

export const placeholders: Bilingual = {
  en: {
    searchChats: 'Search chats...',
    searchDocuments: 'Search documents...',
    enterTitle: 'Enter a title...',
    enterContent: 'Enter the content...',
    addTag: 'Add a tag...',
    callbackUrl: 'corvella://auth/callback?code=...',
    dbHost: 'localhost',
    dbPort: '5432',
    dbName: 'vireon',
    dbUsername: 'postgres',
    dbPassword: 'Password',
  },
  de: {
    searchChats: 'Chats durchsuchen...',
    searchDocuments: 'Dokumente durchsuchen...',
    enterTitle: 'Titel eingeben...',
    enterContent: 'Inhalt eingeben...',
    addTag: 'Tag hinzufügen...',
    callbackUrl: 'corvella://auth/callback?code=...',
    dbHost: 'localhost',
    dbPort: '5432',
    dbName: 'vireon',
    dbUsername: 'postgres',
    dbPassword: 'Passwort',
  },
};
