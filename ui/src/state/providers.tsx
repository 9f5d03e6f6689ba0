// The context providers over the shared stores and the controller. Reading one outside its provider
// is a programming error and fails with the provider's own text.
import { createContext, useContext, useEffect, useMemo, useState, type ReactNode } from 'react';
import type { SessionSummary } from '../core';
import { getAuthState, initAuth, login, logout, subscribeAuth, type AuthState } from './authStore';
import type { AppController } from './controller';
import { getOrgState, initOrganizations, refreshOrganizations, setActiveOrg, setDefaultOrganization, subscribeOrg, type OrgState } from './orgStore';
import { getCurrentSession, getSessions, setCurrentSession, subscribeCurrentSession, subscribeSessions, type CurrentSession } from './sessionStore';
import { activeTools, subscribeToolActivity } from './toolActivityStore';

function useRequired<T>(context: React.Context<T | null>, message: string): T {
  const value = useContext(context);
  if (value === null) throw new Error(message);
  return value;
}

// Follows a store through its subscribe function (called at once with the current value).
function useStore<T>(initial: () => T, subscribe: (listener: (v: T) => void) => () => void): T {
  const [value, setValue] = useState(initial);
  useEffect(() => subscribe(setValue), [subscribe]);
  return value;
}

export interface AuthContextValue {
  state: AuthState;
  login: typeof login;
  logout: typeof logout;
}

const AuthContext = createContext<AuthContextValue | null>(null);

// `initialize` is off when the controller has run the first check already (the page start).
export function AuthProvider({ children, initialize = true }: { children: ReactNode; initialize?: boolean }) {
  const state = useStore(getAuthState, subscribeAuth);
  useEffect(() => {
    if (initialize) void initAuth();
  }, [initialize]);
  const value = useMemo(() => ({ state, login, logout }), [state]);
  return <AuthContext.Provider value={value}>{children}</AuthContext.Provider>;
}

export const useAuth = () => useRequired(AuthContext, 'useAuth must be used within an AuthProvider');

export interface OrgContextValue {
  state: OrgState;
  setActiveOrg: typeof setActiveOrg;
  setDefaultOrganization: typeof setDefaultOrganization;
  refreshOrganizations: typeof refreshOrganizations;
}

const OrgContext = createContext<OrgContextValue | null>(null);

export function OrgProvider({ children }: { children: ReactNode }) {
  const state = useStore(getOrgState, subscribeOrg);
  const { state: auth } = useAuth();
  const ready = auth.initialized && Boolean(auth.user?.email);
  const personId = auth.user?.id ?? null;
  useEffect(() => {
    if (ready) void initOrganizations(false);
  }, [ready, personId]);
  const value = useMemo(() => ({ state, setActiveOrg, setDefaultOrganization, refreshOrganizations }), [state]);
  return <OrgContext.Provider value={value}>{children}</OrgContext.Provider>;
}

export const useOrg = () => useRequired(OrgContext, 'useOrg must be used within an OrgProvider');

export interface SessionContextValue {
  sessions: SessionSummary[];
  selectedSessionId: string | null;
  selectSession(id: string | null): void;
  currentSession: CurrentSession | null;
}

const SessionContext = createContext<SessionContextValue | null>(null);

const subscribeSessionList = (l: (v: SessionSummary[]) => void) => subscribeSessions(l, 'SessionContext');
const subscribeCurrent = (l: (v: CurrentSession | null) => void) => subscribeCurrentSession(l, 'SessionContext');

export function SessionProvider({ children }: { children: ReactNode }) {
  const sessions = useStore(getSessions, subscribeSessionList);
  const currentSession = useStore(getCurrentSession, subscribeCurrent);
  const [selectedSessionId, setSelected] = useState<string | null>(null);
  const value = useMemo(
    () => ({
      sessions,
      currentSession,
      selectedSessionId: selectedSessionId ?? currentSession?.id ?? null,
      selectSession(id: string | null) {
        setSelected(id);
        if (id === null) setCurrentSession(null);
      },
    }),
    [sessions, currentSession, selectedSessionId],
  );
  return <SessionContext.Provider value={value}>{children}</SessionContext.Provider>;
}

export const useSession = () => useRequired(SessionContext, 'useSession must be used within a SessionProvider');

export interface ToolExecutionValue {
  activeToolIds: Set<string>;
  activeToolCount: number;
  hasActiveTools: boolean;
}

const ToolExecutionContext = createContext<ToolExecutionValue | null>(null);

export function ToolExecutionProvider({ children }: { children: ReactNode }) {
  const ids = useStore(activeTools, subscribeToolActivity);
  const value = useMemo(() => ({ activeToolIds: ids, activeToolCount: ids.size, hasActiveTools: ids.size > 0 }), [ids]);
  return <ToolExecutionContext.Provider value={value}>{children}</ToolExecutionContext.Provider>;
}

export const useToolExecution = () => useRequired(ToolExecutionContext, 'useToolExecution must be used within a ToolExecutionProvider');

const AppContext = createContext<AppController | null>(null);

export function AppProvider({ controller, children }: { controller: AppController; children: ReactNode }) {
  return <AppContext.Provider value={controller}>{children}</AppContext.Provider>;
}

export const useApp = () => useRequired(AppContext, 'useApp must be used within AppProvider');
