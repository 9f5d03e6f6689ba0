// The chat view of one session ("/chat/:id"): loads the session (only the newest load counts), checks
// it belongs to the active organisation, merges the knowledge documents saved from it, and shows it.
import { useEffect, useRef, useState } from 'react';
import { useNavigate, useParams } from 'react-router-dom';
import { knowledgeListDocuments, listenRealtimeResync, listSessions, loadSession } from '../core';
import { errorText, isUnreachable, readErrorBody } from '../core';
import { logger, shortId } from '../core';
import { t } from '../i18n';
import { useApp, useOrg, useSession } from '../state';
import { setCurrentSession } from '../state';
import type { AppController } from '../state';
import { ChatView } from './ChatView';
import { byTime, documentRow, type SavedDocument } from './knowledge';
import { toShown, type ShownMessage, type StoredMessage } from './messages';

export const NO_SESSION_ID = 'No session ID provided';
export const NOT_IN_ORGANIZATION = 'Session not found in active organization';
export const LOAD_FAILED = 'Failed to load chat';

// What the previous chat left in the controller.
function resetChatState(controller: AppController): void {
  controller.fileHandler.clearSelectedFiles();
  controller.userHasScrolled = false;
  controller.lastUserMessageId = null;
}

export async function loadChat(
  sessionId: string | undefined,
  organizationId: string | null,
  controller: AppController,
  isCurrent: () => boolean,
): Promise<void> {
  if (!sessionId) throw new Error(NO_SESSION_ID);
  resetChatState(controller);
  const session = await loadSession(sessionId);
  if (!isCurrent()) return;
  if (organizationId) {
    const sessions = (await listSessions(organizationId)) ?? [];
    if (!isCurrent()) return;
    if (!sessions.some((s) => s.id === sessionId)) throw new Error(NOT_IN_ORGANIZATION);
  }
  let rows: ShownMessage[] = (session.messages ?? []).map((m) => toShown(m as StoredMessage, sessionId));
  try {
    const page = await knowledgeListDocuments(null, null, null, sessionId);
    if (!isCurrent()) return;
    const docs = (page?.documents ?? []) as SavedDocument[];
    if (docs.length > 0) rows = byTime([...rows, ...docs.map((d) => documentRow(d, sessionId))]);
  } catch (reason) {
    logger.warn('[CHAT:LOAD] saved knowledge documents not read', { id: shortId(sessionId), error: errorText(reason) });
  }
  if (!isCurrent()) return;
  setCurrentSession({ ...session, id: String(session.id ?? sessionId), messages: rows });
}

// A chat that could not be read says so in the person's words: what failed, why when the service did
// not answer (the native text only beside it), and the retry.
interface LoadFailure {
  unreachable: boolean;
  detail: string;
}

function ErrorView({ message, failure, onRetry }: { message?: string; failure?: LoadFailure; onRetry?: () => void }) {
  const navigate = useNavigate();
  return (
    <div
      className="flex h-full flex-col items-center justify-center gap-4 p-8 text-center"
      data-chat-error={failure ? (failure.unreachable ? 'unreachable' : 'failed') : ''}
    >
      {failure ? (
        <>
          <p className="font-medium text-red-700" data-chat-error-text="">
            {t('states.chatLoadFailed')}
          </p>
          {failure.unreachable ? (
            <p className="text-sm text-gray-600">{t('states.unreachableHint')}</p>
          ) : (
            failure.detail && <p className="text-sm text-gray-500">{failure.detail}</p>
          )}
        </>
      ) : (
        <p className="text-red-700">
          {t('states.errorPrefix')} {message}
        </p>
      )}
      <div className="flex gap-2">
        {onRetry && (
          <button type="button" data-action="chat-retry" className="rounded-md bg-gray-900 px-3 py-1 text-white" onClick={onRetry}>
            {t('common.retry')}
          </button>
        )}
        <button type="button" className="rounded-md border border-gray-300 px-3 py-1" onClick={() => navigate('/')}>
          {t('states.backToNewChat')}
        </button>
      </div>
    </div>
  );
}

// While the chat is read: the outline of a conversation, never a blank page.
function ChatLoading() {
  return (
    <div className="flex h-full flex-col gap-4 p-8" data-chat-loading="" aria-busy="true" role="status" aria-label={t('states.loadingChat')}>
      {['w-2/3 self-end', 'w-3/4', 'w-1/2 self-end', 'w-5/6'].map((shape) => (
        <div key={shape} className={`h-12 animate-pulse rounded-xl bg-gray-100 ${shape}`} />
      ))}
    </div>
  );
}

export function ChatPage() {
  const { id } = useParams<{ id: string }>();
  const controller = useApp();
  const { state: orgs } = useOrg();
  const { currentSession } = useSession();
  const organizationId = orgs.activeOrg?.id ?? null;
  const generation = useRef(0);
  const [loading, setLoading] = useState(true);
  const [loadError, setLoadError] = useState<LoadFailure | null>(null);
  const [reads, setReads] = useState(0);

  useEffect(() => {
    const mine = ++generation.current;
    const isCurrent = () => generation.current === mine;
    setLoading(true);
    setLoadError(null);
    loadChat(id, organizationId, controller, isCurrent)
      .catch((reason) => {
        if (!isCurrent()) return;
        const body = readErrorBody(reason);
        const detail = (body ? body.message : reason instanceof Error ? reason.message : String(reason ?? '')) || LOAD_FAILED;
        setLoadError({ unreachable: isUnreachable(reason), detail });
      })
      .finally(() => {
        if (isCurrent()) setLoading(false);
      });
    // The organisation is read when the route changes; a change of organisation rebuilds the views.
    // eslint-disable-next-line react-hooks/exhaustive-deps -- as said above
  }, [id, reads]);

  // A change of this chat that the feed could not confirm: the chat is read again, quietly.
  useEffect(
    () =>
      listenRealtimeResync((change) => {
        if (change.table !== 'chat_messages' || !id || (change.session_id && change.session_id !== id)) return;
        const mine = generation.current;
        loadChat(id, organizationId, controller, () => generation.current === mine).catch((reason) =>
          logger.warn('[CHAT:REALTIME] the chat could not be read again', { error: errorText(reason) }),
        );
      }),
    [id, organizationId, controller],
  );

  let body;
  if (loading) body = <ChatLoading />;
  else if (loadError) body = <ErrorView failure={loadError} onRetry={() => setReads((n) => n + 1)} />;
  else if (!id) body = <ErrorView message={t('states.noSessionId')} />;
  else if (!currentSession) body = <ErrorView message={t('states.noSessionLoaded')} />;
  else if (currentSession.id !== id) body = <ChatLoading />;
  else body = <ChatView key={id} sessionId={id} />;
  return (
    <section className="h-full min-h-0" data-view="chat">
      {body}
    </section>
  );
}
