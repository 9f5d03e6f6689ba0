import type { Bilingual } from '../bilingual';

export const agents: Bilingual = {
  en: {
    title: 'Automation',
    subtitle: 'Let agents take over recurring work.',
    emptyTitle: 'No agents yet',
    emptyBody: 'Agents that work for you will appear here.',
    newAgent: 'New agent',
    comingSoon: 'Coming soon',
  },
  de: {
    title: 'Agenten',
    subtitle: 'Lass Agenten wiederkehrende Arbeit übernehmen.',
    emptyTitle: 'Noch keine Agenten',
    emptyBody: 'Agenten, die für dich arbeiten, erscheinen hier.',
    newAgent: 'Neuer Agent',
    comingSoon: 'Demnächst verfügbar',
  },
};
