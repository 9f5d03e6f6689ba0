// The command wrappers and event subscriptions several views share. A wrapper logs its failure and,
// unless its entry says otherwise, hands the rejection on unchanged: what a failure means to the
// person is the caller's decision.
import { errorText, invoke, listenAll, type Unlisten } from './bridge';
import { logger, shortId } from './logger';

type Args = Record<string, unknown>;

// Keys whose value is undefined are left out of the argument object.
function defined(args: Args): Args {
  return Object.fromEntries(Object.entries(args).filter(([, v]) => v !== undefined));
}

async function logged<T>(tag: string, call: Promise<T>): Promise<T> {
  try {
    return await call;
  } catch (reason) {
    logger.error(`[API:${tag}-ERROR]`, { error: errorText(reason) });
    throw reason;
  }
}

export interface SessionSummary {
  id: string;
  title?: string | null;
  [key: string]: unknown;
}

interface ContentBlock {
  type?: string;
}

interface StoredMessage {
  id: string;
  role: string;
  content?: unknown;
  [key: string]: unknown;
}

export interface LoadedSession {
  messages?: StoredMessage[];
  [key: string]: unknown;
}

export function listSessions(organizationId?: string | null, limit?: number, offset?: number) {
  return invoke<SessionSummary[]>('list_sessions', defined({ organizationId, limit, offset }));
}

export async function loadSession(sessionId: string): Promise<LoadedSession> {
  const session = await invoke<LoadedSession>('load_session', { sessionId });
  logger.debug('[API:IPC-RESPONSE] loadSession returned', {
    messages: (session?.messages ?? []).map((m) => {
      const blocks: ContentBlock[] = Array.isArray(m.content) ? (m.content as ContentBlock[]) : [];
      return {
        id: shortId(m.id),
        role: m.role,
        blocks: blocks.length,
        types: blocks.map((b) => b?.type),
        hasToolUse: blocks.some((b) => b?.type === 'tool_use'),
      };
    }),
  });
  return session;
}

export function deleteSession(sessionId: string) {
  return invoke<null>('delete_session', { sessionId });
}

export function updateSessionTitle(sessionId: string, title: string) {
  return logged('SESSION-RENAME', invoke<null>('update_session_title', { sessionId, title }));
}

export function saveMessage(sessionId: string, role: string, content: unknown) {
  return invoke<StoredMessage>('save_message', { sessionId, role, content });
}

export async function generateSessionTitle(sessionId: string, firstMessage: string): Promise<string | null> {
  try {
    return await invoke<string>('generate_session_title', { sessionId, firstMessage });
  } catch (reason) {
    logger.error('[API:SESSION-TITLE-ERROR]', { sessionId: shortId(sessionId), error: errorText(reason) });
    return null;
  }
}

export interface RejectedPath {
  name: string;
  code: string;
  count?: number | null;
  reason?: string | null;
}

export function expandDroppedPaths(paths: string[]) {
  return invoke<{ files: string[]; rejected: RejectedPath[] }>('expand_dropped_paths', { paths });
}

export async function selectKnowledgeOrganization(orgId: string) {
  const org = await logged('KNOWLEDGE-SELECT-ORG', invoke<{ name?: string }>('knowledge_select_org', { orgId }));
  logger.info('[API:KNOWLEDGE-SELECT-ORG-SUCCESS]', { name: org?.name });
  return org;
}

export interface KnowledgeDocumentPage {
  documents: unknown[];
  hasMore: boolean;
}

export async function knowledgeListDocuments(
  organizationId?: string | null,
  scope?: string | null,
  limit?: number | null,
  sessionId?: string | null,
): Promise<KnowledgeDocumentPage> {
  const inputs = {
    organizationId: organizationId ?? null,
    scope: scope ?? null,
    limit: limit ?? null,
    sessionId: sessionId ?? null,
  };
  const started = performance.now();
  try {
    return await invoke<KnowledgeDocumentPage>('knowledge_list_documents', inputs);
  } finally {
    logger.debug('[API:KNOWLEDGE-LIST]', {
      elapsedMs: Math.round(performance.now() - started),
      organizationId: shortId(inputs.organizationId),
      scope: inputs.scope,
      limit: inputs.limit,
      sessionId: shortId(inputs.sessionId),
    });
  }
}

export async function createKnowledgeDocument(title: string, organizationId: string, content: string) {
  const id = await invoke<string>('knowledge_create_document', { title, organizationId, content });
  return { id, title };
}

export interface UserOrganization {
  id: string;
  name: string;
  role?: string;
  [key: string]: unknown;
}

export function fetchOrganizations() {
  return logged('ORG-FETCH-LIST', invoke<UserOrganization[]>('list_user_organizations'));
}

export async function fetchDefaultOrganizationId(): Promise<string | null> {
  try {
    return (await invoke<string | null>('get_default_organization_id')) ?? null;
  } catch (reason) {
    logger.error('[API:ORG-FETCH-DEFAULT-ERROR]', { error: errorText(reason) });
    return null;
  }
}

export function saveDefaultOrganizationId(organizationId: string | null) {
  return logged('ORG-SET-DEFAULT', invoke<null>('set_default_organization_id', { organizationId }));
}

export function startRealtime() {
  return logged('REALTIME-START', invoke<null>('start_realtime_subscription'));
}

export function listenAuthEvents(h: { onSuccess: (user: unknown) => void; onError: (message: string) => void }): Unlisten {
  return listenAll([
    ['auth-success', (p: { user?: unknown } | null) => h.onSuccess(p?.user)],
    ['auth-error', (p: { message?: string } | null) => h.onError(p?.message ?? '')],
  ]);
}

export interface UpdateAvailable {
  version: string;
  body?: string | null;
  date?: string | null;
}

export interface UpdateProgress {
  downloaded: number;
  total?: number | null;
}

export function listenUpdateEvents(h: { onUpdateAvailable: (update: UpdateAvailable) => void; onProgress: (progress: UpdateProgress) => void }): Unlisten {
  return listenAll([
    ['update-available', (p: UpdateAvailable) => h.onUpdateAvailable(p)],
    ['update-progress', (p: UpdateProgress) => h.onProgress(p)],
  ]);
}

// Only the handlers given are subscribed.
export function listenRealtimeSessions(h: {
  onSessionInserted: (row: SessionSummary) => void;
  onSessionUpdated?: (row: SessionSummary) => void;
  onSessionDeleted?: (row: SessionSummary) => void;
  onStatusChange?: (status: string) => void;
}): Unlisten {
  const subscriptions: [string, (payload: never) => void][] = [['session-inserted', h.onSessionInserted]];
  if (h.onSessionUpdated) subscriptions.push(['session-updated', h.onSessionUpdated]);
  if (h.onSessionDeleted) subscriptions.push(['session-deleted', h.onSessionDeleted]);
  if (h.onStatusChange) subscriptions.push(['realtime-status', h.onStatusChange]);
  return listenAll(subscriptions);
}

export function listenTitleUpdates(handler: (update: { session_id: string; title: string }) => void): Unlisten {
  return listenAll([['chat-title-updated', handler]]);
}

// A change of the feed that could not be confirmed as the person's: what it names is read again.
export interface RealtimeResync {
  table: string;
  session_id?: string;
  organization_id?: string;
}

export function listenRealtimeResync(handler: (change: RealtimeResync) => void): Unlisten {
  return listenAll([['realtime-resync', handler]]);
}

export function listenRealtimeStatus(handler: (status: string) => void): Unlisten {
  return listenAll([['realtime-status', handler]]);
}

// Opens a web or mail address with the system's handler; the program refuses every other scheme.
export function openUrl(url: string) {
  return logged('OPEN-URL', invoke<null>('open_url', { url }));
}
