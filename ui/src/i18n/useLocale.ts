// The interface language as React state: a component that calls it draws again when the language
// changes, also when it is memoised and its props stay the same.
import { useSyncExternalStore } from 'react';
import { getLocale, onLocaleChange, type Locale } from './texts';

export function useLocale(): Locale {
  return useSyncExternalStore(onLocaleChange, getLocale, getLocale);
}
