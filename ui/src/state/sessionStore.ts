// The session store: the chat session list the controller last published, and the open session.
// Each subscription names its component for the log.
import { type SessionSummary } from '../core';
import { logger } from '../core';
import { createStore } from './store';

export interface ChatMessageRow {
  id: string;
  session_id?: string;
  role: string;
  content: unknown;
  metadata?: unknown;
  created_at?: string;
  [key: string]: unknown;
}

export interface CurrentSession {
  id: string;
  title?: string | null;
  messages?: ChatMessageRow[];
  [key: string]: unknown;
}

const sessions = createStore<SessionSummary[]>([], 'SESSION-STORE');
const current = createStore<CurrentSession | null>(null, 'SESSION-STORE');

export function setSessions(list: SessionSummary[]): void {
  sessions.publish(list);
}

export function getSessions(): SessionSummary[] {
  return sessions.get();
}

export function subscribeSessions(listener: (list: SessionSummary[]) => void, componentName: string): () => void {
  logger.debug('[SESSION-STORE] Subscribed to sessions', { componentName });
  return sessions.subscribe(listener);
}

export function setCurrentSession(session: CurrentSession | null): void {
  current.publish(session);
}

export function getCurrentSession(): CurrentSession | null {
  return current.get();
}

export function subscribeCurrentSession(listener: (session: CurrentSession | null) => void, componentName: string): () => void {
  logger.debug('[SESSION-STORE] Subscribed to the current session', { componentName });
  return current.subscribe(listener);
}
