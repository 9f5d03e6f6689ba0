// The browser suite's own page: mounts the message renderer or the chats list alone, fed by the
// scripted bridge, so they can be checked before the application shell hosts them. Built by the suite
// into a temporary folder and served on the asset server's origin under the program's policy; never
// part of the shipped pages.
import { createRoot } from 'react-dom/client';
import './fixture.css';
import { ChatsList } from '../../src/chats/ChatsList';
import { UserMessageBubble, type ChatMessage } from '../../src/messages';
import { startPageTexts } from '../../src/i18n/pageTexts';
import { t } from '../../src/i18n/texts';

declare global {
  interface Window {
    __fixtureMessages?: ChatMessage[];
    __t?: typeof t;
    __navigations?: string[];
    __openedDocuments?: string[];
  }
}

window.__t = t;
window.__navigations = [];
window.__openedDocuments = [];

const params = new URLSearchParams(window.location.search);
const mount = createRoot(document.getElementById('app')!);
// The page's texts first, as the main page fetches them.
await startPageTexts();

if (params.get('view') === 'chats') {
  const fixed = params.get('now');
  mount.render(
    <ChatsList
      organizationId={params.get('org') ?? 'org-1'}
      currentPath={params.get('path') ?? '/chats'}
      navigate={(path) => window.__navigations!.push(path)}
      now={fixed ? () => new Date(fixed) : undefined}
    />,
  );
} else {
  const messages = window.__fixtureMessages ?? [];
  mount.render(
    <div className="mx-auto flex max-w-3xl flex-col gap-6 p-6" data-fixture-chat="">
      {messages.map((m) => (
        <UserMessageBubble
          key={m.id}
          message={m}
          allMessages={messages}
          onOpenDocument={(id) => window.__openedDocuments!.push(id)}
          loadAttachment={async () => null}
        />
      ))}
    </div>,
  );
}
