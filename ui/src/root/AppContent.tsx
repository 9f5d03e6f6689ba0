// What the main window shows: the loading skeleton until the sign-in state is known, the welcome
// screen without a person, else the signed-in shell with the routes.
import { useEffect, useState, type CSSProperties } from 'react';
import { useLocation } from 'react-router-dom';
import { Toaster } from 'sonner';
import { useKnowledgeFeed } from '../knowledge';
import { getLocale, onLocaleChange, t } from '../i18n';
import { LoadingSkeleton } from './shell/LoadingSkeleton';
import { SignedInShell } from './shell/SignedInShell';
import { WelcomeScreen } from './shell/WelcomeScreen';
import { useAppState } from '../state';
import { useApp, useAuth, useOrg } from '../state';
import { recordVisit } from '../state';
import { AppRoutes } from './routes';
import { sectionOfPath, type Section } from '../state';

function useLocaleRender(): void {
  const [, setLocale] = useState(getLocale());
  useEffect(() => onLocaleChange(setLocale), []);
}

export function AppContent() {
  const { state: auth } = useAuth();
  const { state: orgs } = useOrg();
  const controller = useApp();
  const appState = useAppState();
  const location = useLocation();
  const [section, setSection] = useState<Section>(() => sectionOfPath(location.pathname, null));
  useLocaleRender();

  useEffect(() => {
    setSection((previous) => sectionOfPath(location.pathname, previous));
    recordVisit(location.pathname + location.search);
  }, [location.pathname, location.search]);

  useEffect(() => controller.setAppState(appState), [controller, appState]);
  // The knowledge feed follows the active organisation and stops when none remains (also at sign-out).
  useKnowledgeFeed(auth.user ? (orgs.activeOrg?.id ?? null) : null);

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
  if (!auth.initialized) body = <LoadingSkeleton section={section} />;
  else if (!auth.user) body = <WelcomeScreen />;
  else
    body = (
      <SignedInShell section={section}>
        <AppRoutes />
      </SignedInShell>
    );
  return (
    <>
      {body}
      {toaster}
    </>
  );
}
