// The test entry of the knowledge suite: the older knowledge page with its store and the document dock
// beside it (as the app's route has it), or the feed switch
// alone, chosen by "?view=", with the scripted bridge of the harness. Never part of the shipped pages.
import { StrictMode, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { HashRouter, Route, Routes } from 'react-router-dom';
import { Toaster } from 'sonner';
import '../src/styles/main.css';
import { AuthProvider, OrgProvider } from '../src/state/providers';
import { startPageTexts } from '../src/i18n/pageTexts';
import { t } from '../src/i18n/texts';
import { DesktopKnowledgeProvider, KnowledgePage, useKnowledgeFeed } from '../src/knowledge';
import { WithNoteDock } from '../src/knowledge/notes/NoteViews';
import { tableText } from './tableText';

declare global {
  interface Window {
    __setOrg?: (id: string | null) => void;
    __t?: typeof t;
  }
}

function PageHarness() {
  return (
    <AuthProvider>
      <OrgProvider>
        <HashRouter>
          <DesktopKnowledgeProvider>
            <Toaster position="top-center" />
            <Routes>
              <Route
                path="/knowledge"
                element={
                  <WithNoteDock>
                    <KnowledgePage />
                  </WithNoteDock>
                }
              />
              <Route path="*" element={<section data-view="elsewhere" />} />
            </Routes>
          </DesktopKnowledgeProvider>
        </HashRouter>
      </OrgProvider>
    </AuthProvider>
  );
}

function FeedHarness() {
  const [org, setOrg] = useState<string | null>(null);
  window.__setOrg = setOrg;
  useKnowledgeFeed(org);
  return <section data-view="feed" data-org={org ?? ''} />;
}

await startPageTexts();
window.__t = tableText;
const view = new URLSearchParams(window.location.search).get('view');
const mount = document.getElementById('app');
if (mount) {
  createRoot(mount).render(
    <StrictMode>
      {view === 'page' && <PageHarness />}
      {view === 'feed' && <FeedHarness />}
    </StrictMode>,
  );
}
