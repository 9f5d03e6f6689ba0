// The hash routes of the main window.
import { lazy, Suspense } from 'react';
import { Navigate, Route, Routes } from 'react-router-dom';
import { t } from '../i18n/texts';
import { NewChatView } from '../newchat/NewChatView';
import { ComingSoonPage } from './ComingSoonPage';
import { isFeatureOn } from './featureFlags';
import {
  DictationDictionaryView,
  DictationHistoryView,
  DocumentPageView,
  KnowledgeHubView,
  NotePageView,
  NotesListView,
  OrganizationsView,
} from './placeholders';
import { knowledgeHubAddress } from './sections';

// Views other than the first are fetched when they are first shown.
const ChatPage = lazy(() => import('../chat/ChatPage').then((m) => ({ default: m.ChatPage })));
const ChatsList = lazy(() => import('../chats/ChatsList').then((m) => ({ default: m.ChatsList })));

function NotFound() {
  return (
    <div data-view="not-found" className="flex h-full items-center justify-center text-gray-500">
      {t('states.routeNotFound')}
    </div>
  );
}

// With the knowledge hub on, the chats and notes lists live in the hub: the address is replaced.
const HubOr = ({ type, view }: { type: string; view: React.ReactNode }) =>
  isFeatureOn('KNOWLEDGE_HUB') ? <Navigate replace to={knowledgeHubAddress(type)} /> : <>{view}</>;

export function AppRoutes() {
  return (
    <Suspense fallback={null}>
      <Routes>
        <Route path="/" element={<NewChatView />} />
        <Route path="/chat/:id" element={<ChatPage />} />
        <Route path="/chats" element={<HubOr type="chats" view={<ChatsList />} />} />
        <Route path="/knowledge" element={<KnowledgeHubView />} />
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
    </Suspense>
  );
}
