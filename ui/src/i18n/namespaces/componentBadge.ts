import type { Bilingual } from '../bilingual';

export const componentBadge: Bilingual = {
  en: {
    sharedComponent: 'Shared',
    sharedTooltip: 'This component is shared by the desktop app and the web platform.',
    unknown: 'Unknown',
    platformOnly: 'Desktop only',
    platformTooltip: 'This component exists only in the desktop app.',
  },
  de: {
    sharedComponent: 'Gemeinsam',
    sharedTooltip: 'Diese Komponente nutzen die Desktop-App und die Web-Plattform gemeinsam.',
    unknown: 'Unbekannt',
    platformOnly: 'Nur Desktop',
    platformTooltip: 'Diese Komponente gibt es nur in der Desktop-App.',
  },
};
