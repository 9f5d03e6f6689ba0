// The platform adapter "DESKTOP": the operations the new-chat view, the chats list and the search
// view reach the native side through. Each runs one command and passes its answer or failure through.
import { invoke } from '../core';
import { logger } from '../core';
import { errorText } from '../core';
import type { SessionSummary } from '../core';

export interface CreatedSession {
  id: string;
  [key: string]: unknown;
}

export interface PlatformAdapter {
  name: string;
  chats: {
    listSessions(limit?: number, offset?: number, organizationId?: string | null): Promise<SessionSummary[]>;
    deleteSession(id: string): Promise<unknown>;
    deleteSessions(ids: readonly string[]): Promise<number>;
    updateSessionTitle(id: string, title: string): Promise<unknown>;
    createSession(input: { organizationId: string | null }): Promise<CreatedSession>;
  };
  search: {
    getSessions(): Promise<unknown>;
    getDocuments(): Promise<unknown>;
  };
  knowledge: {
    refreshSignedUrl(documentId: string): Promise<unknown>;
    replaceDocument(): Promise<never>;
    fetchVersionHistory(): Promise<never>;
    restoreVersion(): Promise<never>;
  };
}

const notImplemented = () => Promise.reject(new Error('Not implemented yet'));

export const DESKTOP: PlatformAdapter = {
  name: 'DESKTOP',
  chats: {
    async listSessions(limit, offset, organizationId) {
      const orgId = organizationId ?? (await invoke<string | null>('get_default_organization_id'));
      if (!orgId) {
        logger.error('[Platform] listSessions: no organisation could be resolved — refusing to list');
        throw new Error('listSessions: no organisation could be resolved');
      }
      return invoke<SessionSummary[]>('list_sessions', { organizationId: orgId, limit, offset });
    },
    deleteSession: (sessionId) => invoke('delete_session', { sessionId }),
    async deleteSessions(ids) {
      let deleted = 0;
      for (const sessionId of ids) {
        try {
          await invoke('delete_session', { sessionId });
          deleted++;
        } catch (reason) {
          logger.error('[Platform] deleteSessions: one session could not be deleted', { error: errorText(reason) });
        }
      }
      return deleted;
    },
    updateSessionTitle: (sessionId, title) => invoke('update_session_title', { sessionId, title }),
    createSession: ({ organizationId }) => invoke<CreatedSession>('create_session', { organizationId }),
  },
  search: {
    getSessions: () => invoke('list_sessions_for_search'),
    getDocuments: () => invoke('list_documents_for_search'),
  },
  knowledge: {
    refreshSignedUrl: (documentId) => invoke('refresh_signed_url', { documentId }),
    replaceDocument: notImplemented,
    fetchVersionHistory: notImplemented,
    restoreVersion: notImplemented,
  },
};
