// What the main window draws for a signed-in person: the providers only the signed-in views use, the
// knowledge feed of the active organisation, and the shell with the routes. Its code is loaded when a
// person is signed in, so the welcome page of a fresh install carries none of it.
import { Fragment, type ReactNode } from 'react';
import { LocalActionRunProvider } from '../approvals';
import { logger } from '../core';
import { FileRefsProvider, scopeKey as fileRefsScopeKey } from '../files';
import { DesktopKnowledgeProvider, NotesProvider, useKnowledgeFeed } from '../knowledge';
import { ActivePracticeProvider, ImportTargetProvider } from '../chat';
import type { Section } from '../state';
import { useAuth, useOrg } from '../state';
import { SignedInShell } from './shell/SignedInShell';
import { AppRoutes } from './routes';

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

// The knowledge feed follows the active organisation and stops when none remains or the person signs
// out (this goes away).
function KnowledgeFeed() {
  const { state: orgs } = useOrg();
  useKnowledgeFeed(orgs.activeOrg?.id ?? null);
  return null;
}

export function SignedInApp({ section }: { section: Section }) {
  return (
    <>
      <KnowledgeFeed />
      <NotesProvider>
        <DesktopKnowledgeProvider>
          <LocalActionRunProvider logger={logger}>
            <PersonAndOrganisationScope>
              <ActivePracticeProvider>
                <ImportTargetProvider>
                  <SignedInShell section={section}>
                    <AppRoutes />
                  </SignedInShell>
                </ImportTargetProvider>
              </ActivePracticeProvider>
            </PersonAndOrganisationScope>
          </LocalActionRunProvider>
        </DesktopKnowledgeProvider>
      </NotesProvider>
    </>
  );
}
