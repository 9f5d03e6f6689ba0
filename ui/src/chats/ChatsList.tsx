// The page of the route "/chats": the full-size chats list of the active organisation. It refetches
// when the application's session store changes, when the chat feed reconnects and when the window
// becomes visible again; the application hands in what it owns through ChatsPageProps.
import { useEffect, useRef, useState } from 'react';
import { listenRealtimeStatus } from '../core';
import { ChatSessionList } from './ChatSessionList';
import { desktopChats, type ChatsPlatform } from './platform';

export interface ChatsPageProps {
  // The active organisation (the organisation store's choice); nothing is fetched while it is unknown.
  organizationId?: string | null;
  // The path of the window ("/chat/<id>" marks the open chat).
  currentPath?: string;
  // Moves the window to a route ("/chat/<id>", "/").
  navigate?: (path: string) => void;
  // Subscribes to the application's session store; answers the unsubscribe function.
  subscribeSessions?: (listener: () => void) => () => void;
  platform?: ChatsPlatform;
  now?: () => Date;
}

function hashNavigate(path: string): void {
  window.location.hash = `#${path}`;
}

export function currentChatIdOf(path: string | undefined): string | null {
  const m = /^\/chat\/([^/?#]+)/.exec(path ?? '');
  return m ? decodeURIComponent(m[1]) : null;
}

// Counts the reasons to refetch: session store changes, a reconnected feed, the page shown again. The
// sidebar's compact list follows the same counter.
export function useRefreshCounter(subscribeSessions?: (listener: () => void) => () => void): number {
  const [counter, setCounter] = useState(0);
  const raise = () => setCounter((n) => n + 1);
  useEffect(() => {
    if (!subscribeSessions) return;
    // A store calls a new listener at once with its current value; that first call is no change.
    let first = true;
    return subscribeSessions(() => {
      if (first) first = false;
      else raise();
    });
  }, [subscribeSessions]);
  const sawOther = useRef(false);
  useEffect(
    () =>
      listenRealtimeStatus((status) => {
        if (status !== 'connected') sawOther.current = true;
        else if (sawOther.current) {
          sawOther.current = false;
          raise();
        }
      }),
    [],
  );
  useEffect(() => {
    const onVisible = () => document.visibilityState === 'visible' && raise();
    document.addEventListener('visibilitychange', onVisible);
    return () => document.removeEventListener('visibilitychange', onVisible);
  }, []);
  return counter;
}

export function ChatsList({ organizationId, currentPath, navigate = hashNavigate, subscribeSessions, platform = desktopChats, now }: ChatsPageProps) {
  const refreshCounter = useRefreshCounter(subscribeSessions);
  const [error, setError] = useState<string | null>(null);
  const currentChatId = currentChatIdOf(currentPath);
  return (
    <section data-view="chats" className="flex h-full flex-col">
      {error && (
        <div role="alert" className="m-3 rounded border border-red-200 bg-red-50 px-3 py-2 text-sm text-red-700">
          {error}
        </div>
      )}
      {organizationId !== undefined && (
        <ChatSessionList
          platform={platform}
          organizationId={organizationId}
          currentChatId={currentChatId}
          onSelect={(id) => navigate(`/chat/${id}`)}
          onNewChat={() => navigate('/')}
          onRefreshed={() => setError(null)}
          onError={setError}
          refreshCounter={refreshCounter}
          now={now}
        />
      )}
    </section>
  );
}
