// The hash routes of the main window. The first screen (the new chat) comes with the page; every other
// view is loaded the first time its route is shown. The chat, a person's next view almost always,
// starts loading at their first move of the pointer or first key, while they head for a chat: the
// first screen still loads only what it draws.
import { useCallback, useEffect } from 'react';
import { Navigate, Route, Routes, useLocation, useNavigate } from 'react-router-dom';
import { t } from '../i18n';
import { ChatPage, NewChatView } from '../chat';
import { ChatsList } from '../chats';
import { DictationDictionaryView, DictationHistoryView } from '../dictation';
import { DocumentPageView, KnowledgeHubView, KnowledgePage, NotePageView, NotesListView } from '../knowledge';
import { OrganizationsView } from '../organizations';
import { WithNoteDock } from '../knowledge';
import { ComingSoonPage } from './ComingSoonPage';
import { isFeatureOn } from '../state';
import { useApp, useOrg } from '../state';
import { knowledgeHubAddress } from '../state';
import { subscribeSessions } from '../state';
import { getReachability, retryNow } from '../state';
import { ReadFailure } from '../widgets';

// An address the routes do not know: what it is, and the way back to a new chat.
function NotFound() {
  const navigate = useNavigate();
  return (
    <div data-view="not-found" className="flex h-full flex-col items-center justify-center gap-4 text-gray-500">
      <p>{t('states.routeNotFound')}</p>
      <button type="button" data-action="back-to-new-chat" className="rounded-md bg-gray-900 px-3 py-1 text-white" onClick={() => navigate('/')}>
        {t('states.backToNewChat')}
      </button>
    </div>
  );
}

// The active organisation as the views take it: unknown (undefined) while the organisations are still
// being read, so that nothing is fetched for a guess; null when the person has none.
function useActiveOrganizationId(): string | null | undefined {
  const { state } = useOrg();
  if (state.activeOrg) return state.activeOrg.id;
  return state.loading ? undefined : null;
}

function NewChatRoute() {
  const navigate = useNavigate();
  const controller = useApp();
  const { state: orgs } = useOrg();
  const organizationId = useActiveOrganizationId();
  // A new chat belongs to an organisation: while none could be read, the chat says so with the retry
  // (the start's own retries run on as well, and the chat fills in when one answers).
  if (organizationId === null && orgs.error !== null) {
    const retry = () => void (getReachability().failed.includes('organizations') ? retryNow() : controller.initializeOrganizations(true));
    return (
      <section data-view="new-chat" data-new-chat="unloaded" className="flex h-full items-center justify-center p-8">
        <ReadFailure area="new-chat" what={t('organizations.errorLoadingOrgs')} reason={orgs.error} onRetry={retry} />
      </section>
    );
  }
  return <NewChatView organizationId={organizationId ?? null} navigate={navigate} refreshSessions={() => controller.refreshSessions()} />;
}

const subscribeForChatsPage = (listener: () => void) => subscribeSessions(listener, 'ChatsList');

function ChatsRoute() {
  const navigate = useNavigate();
  const location = useLocation();
  const organizationId = useActiveOrganizationId();
  const go = useCallback((path: string) => navigate(path), [navigate]);
  return <ChatsList organizationId={organizationId} currentPath={location.pathname} navigate={go} subscribeSessions={subscribeForChatsPage} />;
}

// With the knowledge hub on, the chats and notes lists live in the hub: the address is replaced.
const HubOr = ({ type, view }: { type: string; view: React.ReactNode }) =>
  isFeatureOn('KNOWLEDGE_HUB') ? <Navigate replace to={knowledgeHubAddress(type)} /> : <>{view}</>;

const FIRST_INPUT = ['pointermove', 'pointerdown', 'keydown'] as const;

// Runs `work` at the person's first input in this window.
function atFirstInput(work: () => void): () => void {
  const stop = () => FIRST_INPUT.forEach((type) => window.removeEventListener(type, run, true));
  const run = () => {
    stop();
    work();
  };
  FIRST_INPUT.forEach((type) => window.addEventListener(type, run, { capture: true, passive: true }));
  return stop;
}

export function AppRoutes() {
  // A load that fails here is tried again when the chat is shown, which then says so.
  useEffect(() => atFirstInput(() => void ChatPage.preload().catch(() => {})), []);
  return (
    <Routes>
      <Route path="/" element={<NewChatRoute />} />
      <Route
        path="/chat/:id"
        element={
          <WithNoteDock>
            <ChatPage />
          </WithNoteDock>
        }
      />
      <Route path="/chats" element={<HubOr type="chats" view={<ChatsRoute />} />} />
      <Route path="/knowledge" element={<WithNoteDock>{isFeatureOn('KNOWLEDGE_HUB') ? <KnowledgeHubView /> : <KnowledgePage />}</WithNoteDock>} />
      <Route path="/organizations" element={<OrganizationsView />} />
      <Route path="/projects" element={<ComingSoonPage area="projects" />} />
      <Route path="/agents" element={<ComingSoonPage area="agents" />} />
      <Route path="/dictation" element={<DictationHistoryView />} />
      <Route path="/dictation/dictionary" element={<DictationDictionaryView />} />
      <Route path="/notes" element={<HubOr type="notes" view={<NotesListView />} />} />
      <Route path="/notes/:id" element={<NotePageView />} />
      <Route path="/documents/:id" element={<DocumentPageView />} />
      <Route path="*" element={<NotFound />} />
    </Routes>
  );
}
