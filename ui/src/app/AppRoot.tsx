// The main window's view tree: the dictation reporters beside the provider stack, outermost first.
import { Fragment, type ReactNode } from 'react';
import { HashRouter } from 'react-router-dom';
import { LocalActionRunProvider } from '../approvals/LocalActionRunProvider';
import { FileRefsProvider } from '../files/FileRefsProvider';
import { AppContent } from './AppContent';
import { AppStateProvider } from './appState';
import type { AppController } from './controller';
import { DictationReporters } from './DictationReporters';
import { ActivePracticeProvider, DesktopKnowledgeProvider, ImportTargetProvider, NotesProvider } from './placeholders';
import { AppProvider, AuthProvider, OrgProvider, SessionProvider, ToolExecutionProvider, useAuth, useOrg } from './providers';

export function scopeKey(personId: string | null | undefined, orgId: string | null | undefined): string {
  return `${personId ?? 'signed-out'}:${orgId ?? 'no-org'}`;
}

// Everything below is rebuilt with fresh state when the person or the active organisation changes.
function PersonAndOrganisationScope({ children }: { children: ReactNode }) {
  const { state: auth } = useAuth();
  const { state: orgs } = useOrg();
  return <Fragment key={scopeKey(auth.user?.id, orgs.activeOrg?.id)}>{children}</Fragment>;
}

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
                    <NotesProvider>
                      <DesktopKnowledgeProvider>
                        <LocalActionRunProvider>
                          <PersonAndOrganisationScope>
                            <FileRefsProvider>
                              <ActivePracticeProvider>
                                <ImportTargetProvider>
                                  <AppContent />
                                </ImportTargetProvider>
                              </ActivePracticeProvider>
                            </FileRefsProvider>
                          </PersonAndOrganisationScope>
                        </LocalActionRunProvider>
                      </DesktopKnowledgeProvider>
                    </NotesProvider>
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
