// The main window's view tree: the dictation reporters beside the provider stack, outermost first. The
// providers here serve every screen; those only the signed-in views use come with the signed-in
// screen's code (SignedInApp).
import { HashRouter } from 'react-router-dom';
import { AppContent } from './AppContent';
import { AppStateProvider } from '../state';
import type { AppController } from '../state';
import { DictationReporters } from './DictationReporters';
import { AppProvider, AuthProvider, OrgProvider, SessionProvider, ToolExecutionProvider } from '../state';

export function AppRoot({ controller }: { controller: AppController }) {
  return (
    <>
      <DictationReporters />
      <AuthProvider>
        <OrgProvider>
          <SessionProvider>
            <ToolExecutionProvider>
              <AppStateProvider>
                <AppProvider controller={controller}>
                  <HashRouter>
                    <AppContent />
                  </HashRouter>
                </AppProvider>
              </AppStateProvider>
            </ToolExecutionProvider>
          </SessionProvider>
        </OrgProvider>
      </AuthProvider>
    </>
  );
}
