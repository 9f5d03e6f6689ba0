// The interface language as React state: a component that calls it draws again when the language
// changes, also when it is memoised and its props stay the same. One subscription at the root of the
// tree (`LocaleScope`) hands the language down as context, so that the many memoised parts of a long
// chat each read it instead of each holding a subscription of its own. Outside a scope a part reads
// the language it is drawn in and is not drawn again when it changes.
import { createContext, createElement, useContext, useSyncExternalStore, type ReactNode } from 'react';
import { getLocale, onLocaleChange, type Locale } from './texts';

const LocaleContext = createContext<Locale | null>(null);

export function LocaleScope({ children }: { children?: ReactNode }) {
  const locale = useSyncExternalStore(onLocaleChange, getLocale, getLocale);
  return createElement(LocaleContext.Provider, { value: locale }, children);
}

export function useLocale(): Locale {
  return useContext(LocaleContext) ?? getLocale();
}
