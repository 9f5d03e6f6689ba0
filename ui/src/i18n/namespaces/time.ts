import type { Bilingual } from '../bilingual';

export const time: Bilingual = {
  en: {
    yesterday: "Yesterday",
    daysAgo: "{count} days ago",
    minRead: "{count} min read",
  },
  de: {
    yesterday: "Gestern",
    daysAgo: "vor {count} Tagen",
    minRead: "{count} Min. Lesezeit",
  },
};
