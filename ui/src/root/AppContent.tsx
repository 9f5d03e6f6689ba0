// What the main window shows: the loading skeleton until the sign-in state is known and that screen's
// code is there, the welcome screen without a person, else the signed-in app (shell and routes).
import { useEffect, useState, type CSSProperties } from 'react';
import { useLocation } from 'react-router-dom';
import { Toaster } from 'sonner';
import { getLocale, onLocaleChange, t } from '../i18n';
import { LoadingSkeleton } from './shell/LoadingSkeleton';
import { SignedInApp, useScreenLoaded, WelcomeScreen } from './screens';
import { useAppState } from '../state';
import { useApp, useAuth } from '../state';
import { recordVisit } from '../state';
import { sectionOfPath, type Section } from '../state';

function useLocaleRender(): void {
  const [, setLocale] = useState(getLocale());
  useEffect(() => onLocaleChange(setLocale), []);
}

export function AppContent() {
  const { state: auth } = useAuth();
  const controller = useApp();
  const appState = useAppState();
  const location = useLocation();
  const [section, setSection] = useState<Section>(() => sectionOfPath(location.pathname, null));
  useLocaleRender();
  const screenLoaded = useScreenLoaded(auth.initialized, Boolean(auth.user));

  useEffect(() => {
    setSection((previous) => sectionOfPath(location.pathname, previous));
    recordVisit(location.pathname + location.search);
  }, [location.pathname, location.search]);

  useEffect(() => controller.setAppState(appState), [controller, appState]);

  const toaster = (
    <Toaster
      position="top-center"
      closeButton
      // The width goes through sonner's own variable so the list stays centred; the offset keeps the
      // toasts below the drag strip and the environment badge.
      offset={{ top: 40 }}
      style={{ zIndex: 10001, '--width': '32rem' } as CSSProperties}
      icons={{ success: null, error: null, warning: null, info: null }}
      // The list's name tells its key (sonner's default hotkey, named here so the two stay together).
      hotkey={['altKey', 'KeyT']}
      customAriaLabel={t('toast.notifications')}
      toastOptions={{
        classNames: { success: 'tone-ok', error: 'tone-bad', warning: 'tone-bad', info: 'tone-neutral' },
        closeButtonAriaLabel: t('common.close'),
      }}
    />
  );

  let body;
  if (!auth.initialized || !screenLoaded) body = <LoadingSkeleton section={section} />;
  else if (!auth.user) body = <WelcomeScreen />;
  else body = <SignedInApp section={section} />;
  return (
    <>
      {body}
      {toaster}
    </>
  );
}
