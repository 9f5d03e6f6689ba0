// The side panel suite's test entry: the file viewer, the chat side panel and the save-to-knowledge
// dialog alone, and knowledge hub cards, chosen by "?view=", with the scripted bridge of the harness. The test sets
// window.__panelInput before the page loads. Without strict mode, so that each refresh and fetch the
// suite counts happens once. Served by Vite's development server; never shipped.
import { useState } from 'react';
import { createRoot } from 'react-dom/client';
import { MemoryRouter } from 'react-router-dom';
import { Toaster } from 'sonner';
import '../src/styles/main.css';
import { SaveToKnowledgeDialog } from '../src/chat/SaveToKnowledgeDialog';
import type { ShownMessage } from '../src/chat/messages';
import { DocumentPanel } from '../src/files/DocumentPanel';
import { DocumentCard } from '../src/knowledge/DocumentCard';
import type { KnowledgeDoc } from '../src/knowledge/documents';
import { downloadDocumentWithToasts } from '../src/files/downloadToasts';
import { refreshedAddress } from '../src/files/fileLinks';
import { FileViewer } from '../src/files/FileViewer';
import { DESKTOP } from '../src/files/platform';
import type { PanelSource } from '../src/files/panelSource';
import { startPageTexts } from '../src/i18n/pageTexts';
import { t } from '../src/i18n/texts';
import { tableText } from './tableText';

interface PanelInput {
  viewer?: { url: string | null; type: string; name: string; documentId: string | null };
  source?: PanelSource;
  messages?: ShownMessage[];
  // Knowledge hub cards, three to a row as the hub lays them out.
  cards?: KnowledgeDoc[];
}

declare global {
  interface Window {
    __panelInput?: PanelInput;
    __t?: typeof t;
  }
}

const refresh = async (documentId: string) => refreshedAddress(await DESKTOP.knowledge.refreshSignedUrl(documentId));

function ViewerHarness({ input }: { input: NonNullable<PanelInput['viewer']> }) {
  const { documentId } = input;
  return (
    <FileViewer
      url={input.url}
      type={input.type}
      name={input.name}
      documentId={documentId}
      refresh={refresh}
      download={documentId ? () => downloadDocumentWithToasts(documentId) : null}
    />
  );
}

function PanelHarness({ source }: { source: PanelSource }) {
  const [open, setOpen] = useState(true);
  const [expanded, setExpanded] = useState(false);
  if (!open) return <p data-panel-closed="" />;
  return <DocumentPanel source={source} expanded={expanded} onToggleExpanded={() => setExpanded(!expanded)} onClose={() => setOpen(false)} />;
}

function SaveHarness({ messages }: { messages: ShownMessage[] }) {
  const [open, setOpen] = useState(true);
  if (!open) return <p data-save-closed="" />;
  return <SaveToKnowledgeDialog sessionId="s1" messages={messages} organizationId="o1" onSaved={() => {}} onClose={() => setOpen(false)} />;
}

await startPageTexts();
window.__t = tableText;
const view = new URLSearchParams(window.location.search).get('view');
const input = window.__panelInput ?? {};
createRoot(document.getElementById('app')!).render(
  <>
    <Toaster position="top-center" />
    <div className="h-screen w-[720px]">
      {view === 'viewer' && input.viewer && <ViewerHarness input={input.viewer} />}
      {view === 'panel' && input.source && <PanelHarness source={input.source} />}
      {view === 'save' && input.messages && <SaveHarness messages={input.messages} />}
      {view === 'cards' && input.cards && (
        <MemoryRouter>
          <div className="grid grid-cols-3 gap-3 p-3">
            {input.cards.map((doc) => (
              <DocumentCard key={doc.id} doc={doc} />
            ))}
          </div>
        </MemoryRouter>
      )}
    </div>
  </>,
);
