// The registry of controls the shell registers and other code calls: the update banner, the image
// window and the settings window's navigation. Registering replaces an earlier registration.
import { createContext, useCallback, useContext, useMemo, useState, type ReactNode } from 'react';
import type { AppStateValue, ImageModalControls, UpdateBannerControls } from './controller';

export interface AppStateContextValue extends AppStateValue {
  registerUpdateBannerModal(controls: UpdateBannerControls): void;
  registerImageModal(controls: ImageModalControls): void;
  registerSettingsNavigation(navigate: (section?: string) => void): void;
}

const AppStateContext = createContext<AppStateContextValue | null>(null);

export function AppStateProvider({ children }: { children: ReactNode }) {
  const [modals, setModals] = useState<AppStateValue['modals']>({});
  const [settings, setSettings] = useState<AppStateValue['settings']>(undefined);
  const registerUpdateBannerModal = useCallback((updateBanner: UpdateBannerControls) => setModals((m) => ({ ...m, updateBanner })), []);
  const registerImageModal = useCallback((imageModal: ImageModalControls) => setModals((m) => ({ ...m, imageModal })), []);
  const registerSettingsNavigation = useCallback((navigate: (section?: string) => void) => setSettings({ navigate }), []);
  const value = useMemo(
    () => ({ modals, settings, registerUpdateBannerModal, registerImageModal, registerSettingsNavigation }),
    [modals, settings, registerUpdateBannerModal, registerImageModal, registerSettingsNavigation],
  );
  return <AppStateContext.Provider value={value}>{children}</AppStateContext.Provider>;
}

export function useAppState(): AppStateContextValue {
  const value = useContext(AppStateContext);
  if (value === null) throw new Error('useAppState must be used within an AppStateProvider');
  return value;
}
