import type { Bilingual } from '../bilingual';

export const projects: Bilingual = {
  en: {
    title: 'Projects',
    subtitle: 'Keep chats, notes and documents of one topic together.',
    emptyTitle: 'No projects yet',
    emptyBody: 'Your projects will appear here.',
    newProject: 'New project',
    comingSoon: 'Coming soon',
  },
  de: {
    title: 'Projekte',
    subtitle: 'Halte Chats, Notizen und Dokumente zu einem Thema zusammen.',
    emptyTitle: 'Noch keine Projekte',
    emptyBody: 'Deine Projekte erscheinen hier.',
    newProject: 'Neues Projekt',
    comingSoon: 'Demnächst verfügbar',
  },
};
