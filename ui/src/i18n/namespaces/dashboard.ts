import type { Bilingual } from '../bilingual';

export const dashboard: Bilingual = {
  en: {
    welcomeBack: 'Welcome back',
    subtitle: 'What would you like to work on today?',
    newChatTitle: 'New chat',
    newChatDescription: 'Ask a question or upload files to get started.',
    recentChatsTitle: 'Recent chats',
    recentChatsDescription: 'Pick up where you left off.',
  },
  de: {
    welcomeBack: 'Willkommen zurück',
    subtitle: 'Woran möchtest du heute arbeiten?',
    newChatTitle: 'Neuer Chat',
    newChatDescription: 'Stell eine Frage oder lade Dateien hoch, um loszulegen.',
    recentChatsTitle: 'Letzte Chats',
    recentChatsDescription: 'Mach dort weiter, wo du aufgehört hast.',
  },
};
