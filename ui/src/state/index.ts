// The shared state every view reads: the controller, the stores and their providers, toasts, flags,
// sections and route memory.
export { AppStateProvider, useAppState } from './appState';
export { getAuthState, registerSignOutCleanup, subscribeAuth } from './authStore';
export { AppController } from './controller';
export { isFeatureOn } from './featureFlags';
export { type UserOrganization, getOrgState, refreshOrganizations, setActiveOrg, subscribeOrg } from './orgStore';
export {
  AppProvider,
  AuthProvider,
  OrgProvider,
  SessionProvider,
  ToolExecutionProvider,
  useApp,
  useAuth,
  useOrg,
  useSession,
  useToolExecution,
} from './providers';
export { type Reachability, type Read, getReachability, retryNow, subscribeReachability, useReachability } from './reachability';
export { lastVisited, recordVisit } from './routeMemory';
export { type Section, knowledgeHubAddress, sectionOfPath } from './sections';
export { getCurrentSession, setCurrentSession, subscribeSessions } from './sessionStore';
export { ERROR_TOAST_MS, showErrorToast } from './toasts';
export { clearTools, toolFinished, toolStarted } from './toolActivityStore';
