import type { Bilingual } from '../bilingual';

export const pagination: Bilingual = {
  en: {
    showMore: 'Show more',
    loading: 'Loading...',
    loadingMore: 'Loading more...',
    label: 'Pagination',
    previous: 'Previous',
    next: 'Next',
    prev: 'Prev',
    page: 'Page {page}',
    pageInfo: 'Page {page} of {total}',
  },
  de: {
    showMore: 'Mehr anzeigen',
    loading: 'Laden...',
    loadingMore: 'Weitere werden geladen...',
    label: 'Seitennavigation',
    previous: 'Zurück',
    next: 'Weiter',
    prev: 'Zurück',
    page: 'Seite {page}',
    pageInfo: 'Seite {page} von {total}',
  },
};
