// The test entry of the views suite: mounts one view alone, chosen by "?view=", with the scripted
// bridge of the harness. Served by Vite's development server; never part of the shipped pages.
import { StrictMode, useEffect, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { HashRouter, Route, Routes } from 'react-router-dom';
import { AuthProvider, OrgProvider } from '../src/state/providers';
import { NotesProvider } from '../src/knowledge/notes/NotesProvider';
import { NotesListView, NotesSidebarList } from '../src/knowledge/notes/NotesLists';
import { NotePageRoute, WithNoteDock } from '../src/knowledge/notes/NoteViews';
import { DocumentPageRoute } from '../src/knowledge/documentViews/DocumentViews';
import { Toaster } from 'sonner';
import '../src/styles/main.css';
import { invoke } from '../src/core/bridge';
import type { ApprovalPlacement } from '../src/approvals/ApprovalFrame';
import { LocalActionDialog } from '../src/approvals/LocalActionDialog';
import { LocalActionRunProvider, useSharedLocalActionRun } from '../src/approvals/LocalActionRunProvider';
import { RunConsole } from '../src/approvals/RunConsole';
import { scriptFingerprint } from '../src/approvals/fingerprint';
import { WriteApprovalDialog } from '../src/approvals/WriteApprovalDialog';
import { FileRefsProvider } from '../src/files/FileRefsProvider';
import { PdfViewer } from '../src/files/PdfViewer';
import { NewChatView } from '../src/chat/newchat/NewChatView';
import type { SectionId } from '../src/settings/navigation';
import { SettingsWindow } from '../src/settings/SettingsWindow';
import { takePendingContent } from '../src/chat/newchat/pendingContent';
import { startMainPage } from '../src/root/start';
import { exitGuard } from '../src/hubItems/exitGuard';
import { ActivePracticeProvider, ImportTargetProvider, useActivePractice, useImportTarget } from '../src/chat/forms';
import { startPageTexts } from '../src/i18n/pageTexts';
import { t } from '../src/i18n/texts';
import { DictionaryPage } from '../src/dictation/DictionaryPage';
import { HistoryPage } from '../src/dictation/HistoryPage';
import { OpenSettingsContext } from '../src/dictation/shared';
import { tableText } from './tableText';

declare global {
  interface Window {
    __setOrg?: (id: string | null) => void;
    __startRun?: (recipeId: string, script: string) => Promise<void>;
    __fingerprint?: (text: string) => Promise<string>;
    __showPdf?: (bytes: number[], width: number) => void;
    __t?: typeof t;
    __openSettings?: (section: string | null) => void;
    __confirmTarget?: () => Promise<unknown>;
    __practice?: string;
    __settingsOpened?: string[];
  }
}

function useHash(): string {
  const [hash, setHash] = useState(window.location.hash);
  useEffect(() => {
    const on = () => setHash(window.location.hash);
    window.addEventListener('hashchange', on);
    return () => window.removeEventListener('hashchange', on);
  }, []);
  return hash;
}

// Stands in for the chat view: takes the pending first message once and sends it.
function ChatStandIn({ sessionId }: { sessionId: string }) {
  useEffect(() => {
    const blocks = takePendingContent(sessionId);
    if (blocks) void invoke('send_message', { sessionId, content: blocks }).catch(() => {});
  }, [sessionId]);
  return <section data-view="chat" data-session={sessionId} />;
}

function NewChatHarness() {
  const [org, setOrg] = useState<string | null>('org-1');
  window.__setOrg = setOrg;
  const hash = useHash();
  const chat = /^#\/chat\/(.+)$/.exec(hash);
  return (
    <FileRefsProvider userId="user-1" organizationId={org}>
      {chat ? <ChatStandIn sessionId={chat[1]} /> : <NewChatView organizationId={org} />}
    </FileRefsProvider>
  );
}

function RunHarness() {
  const run = useSharedLocalActionRun();
  window.__startRun = (recipeId, script) => run.start(recipeId, script);
  return (
    <RunConsole
      title={run.recipeId ?? ''}
      lines={run.lines}
      state={run.state}
      exitCode={run.exitCode}
      elapsedMs={run.elapsedMs}
      stopConfirmed={run.stopConfirmed}
      onStop={() => void run.stop()}
    />
  );
}

// The dialogs as a page with no chat on screen shows them: requests of no chat stand as cards.
const NO_CHAT: ApprovalPlacement = { currentChatId: null, chatTitleOf: () => '', openChat: () => {}, noticeSlot: null, cardSlot: null };

function ApprovalsHarness() {
  window.__fingerprint = scriptFingerprint;
  return (
    <LocalActionRunProvider>
      <WriteApprovalDialog organizationId="org-1" placement={NO_CHAT} />
      <LocalActionDialog organizationId={null} placement={NO_CHAT} />
      <RunHarness />
    </LocalActionRunProvider>
  );
}

function PdfHarness() {
  const [doc, setDoc] = useState<{ bytes: Uint8Array; width: number } | null>(null);
  window.__showPdf = (bytes, width) => setDoc({ bytes: new Uint8Array(bytes), width });
  if (!doc) return null;
  return (
    <div style={{ width: doc.width, height: 600 }}>
      <PdfViewer data={doc.bytes} mode="width" />
    </div>
  );
}

// The settings window as the shell opens it: afresh on each opening, at the section named or the one
// last shown; its sign-out is answered by the test's stand-in.
function SettingsHarness() {
  const first = new URLSearchParams(window.location.search).get('section');
  const [opening, setOpening] = useState<{ section: string | null; n: number } | null>({ section: first, n: 1 });
  const [last, setLast] = useState<SectionId | null>(null);
  window.__openSettings = (section) => setOpening((o) => ({ section, n: (o?.n ?? 0) + 1 }));
  return (
    <LocalActionRunProvider>
      {opening && (
        <SettingsWindow
          key={opening.n}
          section={opening.section}
          lastSection={last}
          onSection={setLast}
          onClose={() => setOpening(null)}
          onSignOut={() => void invoke('auth_logout').catch(() => {})}
          signingOut={false}
        />
      )}
    </LocalActionRunProvider>
  );
}

// The practice target alone: the test asks for it (several times at once if it likes) and reads the
// active practice's state from the page.
function TargetAsker() {
  const { confirmImportTarget } = useImportTarget();
  const { state } = useActivePractice();
  window.__confirmTarget = confirmImportTarget;
  window.__practice = state.kind;
  return <section data-view="target" data-practice={state.kind} />;
}

function TargetHarness() {
  return (
    <ActivePracticeProvider>
      <ImportTargetProvider>
        <TargetAsker />
      </ImportTargetProvider>
    </ActivePracticeProvider>
  );
}

// The notes views with the notes provider, signed in as the main page would be: the sidebar's notes
// list (with the sign-in sweep's notice) beside the note page, the notes page or the knowledge hub
// with its dock.
function NoteHarness() {
  return (
    <AuthProvider>
      <OrgProvider>
        <HashRouter>
          <NotesProvider>
            <Toaster position="top-center" />
            <div className="flex h-screen">
              <aside data-harness-sidebar="" className="flex w-64 shrink-0 flex-col border-r bg-gray-50">
                <NotesSidebarList />
              </aside>
              <main className="min-w-0 flex-1">
                <Routes>
                  <Route path="/notes/:id" element={<NotePageRoute />} />
                  <Route path="/notes" element={<NotesListView />} />
                  <Route
                    path="/knowledge"
                    element={
                      <WithNoteDock>
                        <section data-view="knowledge" className="p-8" />
                      </WithNoteDock>
                    }
                  />
                  <Route path="*" element={<section data-view="no-note" />} />
                </Routes>
              </main>
            </div>
          </NotesProvider>
        </HashRouter>
      </OrgProvider>
    </AuthProvider>
  );
}

// The document page and the knowledge hub with the document dock, signed in as the main page would be.
function DocumentHarness() {
  return (
    <AuthProvider>
      <OrgProvider>
        <HashRouter>
          <Toaster position="top-center" />
          <main className="h-screen min-w-0">
            <Routes>
              <Route path="/documents/:id" element={<DocumentPageRoute />} />
              <Route
                path="/knowledge"
                element={
                  <WithNoteDock>
                    <section data-view="knowledge" className="p-8" />
                  </WithNoteDock>
                }
              />
              <Route path="*" element={<section data-view="no-document" />} />
            </Routes>
          </main>
        </HashRouter>
      </OrgProvider>
    </AuthProvider>
  );
}

// A dictation page alone; its settings button records the section it would open.
function DictationHarness({ page }: { page: 'history' | 'dictionary' }) {
  window.__settingsOpened = [];
  return (
    <OpenSettingsContext.Provider value={(section) => window.__settingsOpened?.push(section)}>
      <main className="h-screen">{page === 'history' ? <HistoryPage /> : <DictionaryPage />}</main>
    </OpenSettingsContext.Provider>
  );
}

// The page's texts first, as the main page fetches them.
await startPageTexts();
window.__t = tableText;
const view = new URLSearchParams(window.location.search).get('view');
const mount = document.getElementById('app');
// The whole main page, as the program starts it (with its exit guard), for views that live inside it.
if (view === 'main') {
  exitGuard.start();
  await startMainPage();
} else if (mount) {
  createRoot(mount).render(
    <StrictMode>
      {view === 'newchat' && <NewChatHarness />}
      {view === 'approvals' && <ApprovalsHarness />}
      {view === 'pdf' && <PdfHarness />}
      {view === 'settings' && <SettingsHarness />}
      {view === 'target' && <TargetHarness />}
      {view === 'note' && <NoteHarness />}
      {view === 'document' && <DocumentHarness />}
      {view === 'dictation-history' && <DictationHarness page="history" />}
      {view === 'dictation-dictionary' && <DictationHarness page="dictionary" />}
    </StrictMode>,
  );
}
