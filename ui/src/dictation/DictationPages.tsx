// The two dictation pages as the main window's routes mount them: their "settings" buttons open the
// settings window at its Dictation section through the shell's settings navigation.
import { useCallback } from 'react';
import { useAppState } from '../state';
import { DictionaryPage } from './DictionaryPage';
import { HistoryPage } from './HistoryPage';
import { OpenSettingsContext } from './shared';

function WithSettingsNavigation({ children }: { children: React.ReactNode }) {
  const { settings } = useAppState();
  const open = useCallback((section: string) => settings?.navigate(section), [settings]);
  return <OpenSettingsContext.Provider value={open}>{children}</OpenSettingsContext.Provider>;
}

export const DictationHistoryRoute = () => (
  <WithSettingsNavigation>
    <HistoryPage />
  </WithSettingsNavigation>
);

export const DictationDictionaryRoute = () => (
  <WithSettingsNavigation>
    <DictionaryPage />
  </WithSettingsNavigation>
);
