// The main window's view tree: the dictation reporters beside the provider stack, outermost first.
import { Fragment, type ReactNode } from 'react';
import { HashRouter } from 'react-router-dom';
import { LocalActionRunProvider } from '../approvals';
import { logger } from '../core';
import { FileRefsProvider, scopeKey as fileRefsScopeKey } from '../files';
import { AppContent } from './AppContent';
import { AppStateProvider } from '../state';
import type { AppController } from '../state';
import { DictationReporters } from './DictationReporters';
import { DesktopKnowledgeProvider } from '../knowledge';
import { NotesProvider } from '../knowledge';
import { ActivePracticeProvider } from '../chat';
import { ImportTargetProvider } from '../chat';
import { AppProvider, AuthProvider, OrgProvider, SessionProvider, ToolExecutionProvider, useAuth, useOrg } from '../state';

// The scope of the file references is the scope of everything below it: one key for both.
export function scopeKey(personId: string | null | undefined, orgId: string | null | undefined): string {
  return fileRefsScopeKey({ userId: personId, organizationId: orgId });
}

// Everything below is rebuilt with fresh state when the person or the active organisation changes; the
// file references, the first of it, draw their surface for that same person and organisation.
function PersonAndOrganisationScope({ children }: { children: ReactNode }) {
  const { state: auth } = useAuth();
  const { state: orgs } = useOrg();
  const userId = auth.user?.id ?? null;
  const organizationId = orgs.activeOrg?.id ?? null;
  return (
    <Fragment key={scopeKey(userId, organizationId)}>
      <FileRefsProvider userId={userId} organizationId={organizationId}>
        {children}
      </FileRefsProvider>
    </Fragment>
  );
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
                        <LocalActionRunProvider logger={logger}>
                          <PersonAndOrganisationScope>
                            <ActivePracticeProvider>
                              <ImportTargetProvider>
                                <AppContent />
                              </ImportTargetProvider>
                            </ActivePracticeProvider>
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
