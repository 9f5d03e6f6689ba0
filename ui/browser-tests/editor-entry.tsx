// The test entry of the editor suite: one rich-text editor ("?kind=note|document", "&width=" in px)
// with the images service of a signed-in person, the toasts, and the sign-out check with its dialog.
// The text the editor saves is kept in session storage, so a reload opens what was saved. Served by
// Vite's development server with the harness's scripted bridge; never part of the shipped pages.
import type { Editor } from '@tiptap/core';
import { StrictMode, useMemo, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { Toaster } from 'sonner';
import '../src/styles/main.css';
import { signInSucceeded } from '../src/state/authStore';
import { countPendingImages } from '../src/editor/pendingImages';
import { createEditorImages } from '../src/editor/editorImages';
import { RichTextEditor } from '../src/editor/RichTextEditor';
import type { RichTextKind } from '../src/editor/cleanHtml';
import { startPageTexts } from '../src/i18n/pageTexts';
import { t } from '../src/i18n/texts';
import { createSignOutFlow, type SignOutState } from '../src/root/shell/signOut';
import { SignOutDialog } from '../src/root/shell/SignOutDialog';
import { tableText } from './tableText';

declare global {
  interface Window {
    __editor?: Editor | null;
    __events: string[];
    __t?: typeof t;
    __signOut?: () => void;
    __setWidth?: (width: number) => void;
    __pending?: () => boolean;
  }
}

const CONTAINER_ID = '6d1c2b3a-4e5f-4a6b-8c7d-9e0f1a2b3c4d';
const SAVED_KEY = 'editor-harness-html';

function Harness({ kind, width: firstWidth }: { kind: RichTextKind; width: number }) {
  const [width, setWidth] = useState(firstWidth);
  const [signOut, setSignOut] = useState<SignOutState>({ kind: 'idle' });
  window.__setWidth = setWidth;
  const images = useMemo(() => createEditorImages({ kind, containerId: CONTAINER_ID, userId: 'user-1' }), [kind]);
  window.__pending = () => images.pending();
  const [html, setHtml] = useState(() => sessionStorage.getItem(SAVED_KEY) ?? '<p>First line of the text</p><p>Second line</p>');
  useMemo(
    () =>
      images.bind({
        ready: async () => void window.__events.push('ready'),
        saved: async () => {
          window.__events.push('saved');
          sessionStorage.setItem(SAVED_KEY, window.__editor?.getHTML() ?? html);
        },
        onRefused: (reason) => void window.__events.push(`refused:${reason}`),
      }),
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the binding is made once per images object; the saved text is read when it is saved
    [images],
  );
  const flow = useMemo(
    () =>
      createSignOutFlow(
        {
          flushAll: async () => {},
          sendDrafts: async () => {},
          countDrafts: async () => 0,
          countImages: countPendingImages,
          logout: async () => void window.__events.push('logout'),
        },
        setSignOut,
      ),
    [],
  );
  window.__signOut = () => flow.start();
  const trailing = [
    {
      key: 'share',
      label: 'Share',
      onSelect: () => window.__events.push('share'),
      render: () => (
        <button type="button" className="h-8 w-8">
          S
        </button>
      ),
    },
    {
      key: 'delete',
      label: 'Delete',
      onSelect: () => window.__events.push('delete'),
      render: () => (
        <button type="button" className="h-8 w-8">
          D
        </button>
      ),
    },
  ];
  return (
    <div style={{ width, height: 560 }} className="flex flex-col border">
      <input data-title aria-label="Title" defaultValue="Title" className="px-8 py-2 text-xl" />
      <RichTextEditor
        kind={kind}
        content={html}
        onChange={setHtml}
        images={images}
        leading={{
          key: 'new',
          label: 'New note',
          onSelect: () => {},
          render: () => (
            <button type="button" className="h-8 w-8">
              +
            </button>
          ),
        }}
        trailing={trailing}
        onArrowUpAtTop={() => (document.querySelector('[data-title]') as HTMLInputElement).focus()}
        onEditor={(e) => (window.__editor = e)}
        className="min-h-0 flex-1"
      />
      <output data-html hidden>
        {html}
      </output>
      <SignOutDialog state={signOut} onStay={() => flow.stay()} onSignOut={() => void flow.signOutAnyway()} />
      <Toaster position="bottom-right" />
    </div>
  );
}

window.__events = [];
await startPageTexts();
window.__t = tableText;
signInSucceeded({ id: 'user-1', email: 'anna@example.test' });
const params = new URLSearchParams(window.location.search);
const kind = (params.get('kind') as RichTextKind | null) ?? 'note';
const mount = document.getElementById('app');
if (mount) {
  createRoot(mount).render(
    <StrictMode>
      <Harness kind={kind} width={Number(params.get('width') ?? 900)} />
    </StrictMode>,
  );
}
