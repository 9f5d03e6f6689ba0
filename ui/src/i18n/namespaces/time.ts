import type { Bilingual } from '../bilingual';

export const time: Bilingual = {
  en: {
    yesterday: 'Yesterday',
    dayAgo: '1 day ago',
    daysAgo: '{count} days ago',
    minRead: '{count} min read',
  },
  de: {
    yesterday: 'Gestern',
    dayAgo: 'vor 1 Tag',
    daysAgo: 'vor {count} Tagen',
    minRead: '{count} Min. Lesezeit',
  },
};
