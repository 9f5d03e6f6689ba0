// The chats list's door to the native side: the chat operations of the desktop platform.
import { deleteSession, listSessions, updateSessionTitle, type SessionSummary } from '../core';

export type { SessionSummary };

export interface ChatsPlatform {
  listSessions(limit: number, offset: number, organizationId: string | null): Promise<SessionSummary[]>;
  updateSessionTitle(sessionId: string, title: string): Promise<void>;
  deleteSession(sessionId: string): Promise<void>;
  // Deletes one by one; answers the ids that were deleted (a single failure does not stop the rest).
  deleteSessions(sessionIds: readonly string[]): Promise<string[]>;
}

export const desktopChats: ChatsPlatform = {
  async listSessions(limit, offset, organizationId) {
    return (await listSessions(organizationId, limit, offset)) ?? [];
  },
  async updateSessionTitle(sessionId, title) {
    await updateSessionTitle(sessionId, title);
  },
  async deleteSession(sessionId) {
    await deleteSession(sessionId);
  },
  async deleteSessions(sessionIds) {
    const deleted: string[] = [];
    for (const id of sessionIds) {
      try {
        await deleteSession(id);
        deleted.push(id);
      } catch {
        // Counted by the caller: every id missing from the answer comes back to the list.
      }
    }
    return deleted;
  },
};
