import type { Bilingual } from '../bilingual';

export const chats: Bilingual = {
  en: {
    newChat: 'New chat',
    searchPlaceholder: 'Search chats...',
    lastMessage: 'Last message',
    noChatsMatch: 'No chats match your search.',
    noChatsYet: 'No chats yet. Start a new one.',
  },
  de: {
    newChat: 'Neuer Chat',
    searchPlaceholder: 'Chats durchsuchen...',
    lastMessage: 'Letzte Nachricht',
    noChatsMatch: 'Keine Chats entsprechen deiner Suche.',
    noChatsYet: 'Noch keine Chats. Starte einen neuen.',
  },
};
