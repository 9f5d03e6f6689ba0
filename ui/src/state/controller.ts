// The application controller: created once when the main page loads, before any view. It runs the
// start-up sequence, keeps the chat state the chat views share, mirrors the stores, and offers toasts.
import { toast } from 'sonner';
import { showErrorToast } from './toasts';
import {
  deleteSession,
  listenAuthEvents,
  listenRealtimeResync,
  listenRealtimeSessions,
  listenTitleUpdates,
  listenUpdateEvents,
  listSessions,
  startRealtime,
  type SessionSummary,
} from '../core';
import { errorText, invoke, type Unlisten } from '../core';
import { logger, shortId } from '../core';
import { GENERIC_FAILURE_TEXT } from '../core';
import { t } from '../i18n';
import { updatePercent } from './updateProgress';
import { getAuthState, initAuth, signInFailed, signInSucceeded, subscribeAuth, type AuthState, type AuthUser } from './authStore';
import { clearOrganizations, getOrgState, initOrganizations, subscribeOrg, type OrgState } from './orgStore';
import { getCurrentSession, setCurrentSession, setSessions, subscribeCurrentSession, type CurrentSession } from './sessionStore';
import { getReachability, readFailed, readSucceeded, resetReachability, setRetryReads } from './reachability';

export const SIGNED_IN_WINDOW = { width: 1200, height: 800 } as const;
export const FADE_MS = 150;
export const RESIZE_MS = 250;

export interface UpdateBannerControls {
  show(info: { version: string }): void;
  updateProgress(percent: number): void;
  hide(): void;
}

export interface ImageModalControls {
  show(source: string, alt?: string): void;
  hide(): void;
}

export interface AppStateValue {
  modals: { updateBanner?: UpdateBannerControls; imageModal?: ImageModalControls };
  settings?: { navigate(section?: string): void };
}

export interface FileHandler {
  selectedFiles: unknown[];
  clearSelectedFiles(): void;
}

function createFileHandler(): FileHandler {
  const handler: FileHandler = {
    selectedFiles: [],
    clearSelectedFiles() {
      handler.selectedFiles = [];
    },
  };
  return handler;
}

// Failures that mean "nobody signed in" or "no backend configured": an empty list, not a failure.
export function isSessionSkip(reason: unknown): boolean {
  const text = errorText(reason).toLowerCase();
  return ['unauthorized', '401', 'config', 'not configured'].some((part) => text.includes(part));
}

function nextFrame(): Promise<void> {
  return new Promise((resolve) => {
    if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => resolve());
    else setTimeout(resolve, 0);
  });
}

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export class AppController {
  sessions: SessionSummary[] = [];
  currentSession: CurrentSession | null = null;
  orgState: OrgState = getOrgState();
  authState: AuthState = getAuthState();
  fileHandler: FileHandler = createFileHandler();
  userHasScrolled = false;
  lastUserMessageId: string | null = null;
  pendingMessagesForNewSession = new Map<string, unknown[]>();
  appState: AppStateValue | null = null;
  readonly element: HTMLElement | null;

  private stopTitles: Unlisten | null = null;
  private stopUpdates: Unlisten | null = null;
  private stopAuthStore: Unlisten | null = null;
  private stopAuthEvents: Unlisten | null = null;
  private stopOrgStore: Unlisten | null = null;
  private stopRealtime: Unlisten | null = null;
  private realtimeFailed = false;

  constructor(element: HTMLElement | null = null) {
    this.element = element;
    setRetryReads(() => this.retryReads());
    // The chat view opens and closes sessions through the store; the controller's field follows it.
    subscribeCurrentSession((session) => {
      this.currentSession = session;
    }, 'AppController');
  }

  get activeOrganization() {
    return this.orgState.activeOrg;
  }

  // Without an active organisation the argument is left out and the native side lists every session
  // the person may see.
  private activeOrgId(): string | undefined {
    return getOrgState().activeOrg?.id ?? undefined;
  }

  async loadInitialData(): Promise<SessionSummary[]> {
    try {
      let sessions: SessionSummary[] = [];
      // A list that could not be read opens the shell all the same: the list is marked as missing and
      // read again on its own (see reachability).
      let listRead = true;
      try {
        sessions = (await listSessions(this.activeOrgId())) ?? [];
      } catch (reason) {
        if (isSessionSkip(reason)) {
          logger.info('[APP:SESSIONS-SKIP] Cannot load sessions (not authenticated or not configured), showing empty list');
        } else {
          listRead = false;
          logger.warn('[APP:SESSIONS] Session list not read, the shell opens without it', { error: errorText(reason) });
          readFailed('chats');
        }
      }
      this.sessions = sessions;

      this.stopTitles?.();
      this.stopTitles = listenTitleUpdates(({ session_id, title }) => this.applyTitle(session_id, title));
      this.stopUpdates?.();
      this.stopUpdates = listenUpdateEvents({
        onUpdateAvailable: (update) => {
          const banner = this.bannerControls();
          banner?.show({ version: update?.version });
        },
        onProgress: (progress) => this.bannerControls()?.updateProgress(updatePercent(progress)),
      });

      await this.initializeAuth();
      // Only a list that was read tells which sessions are empty.
      if (listRead) await this.cleanUpEmptySessions();
      return sessions;
    } catch (reason) {
      logger.error('[APP:INIT] Failed to load initial data', { error: errorText(reason) });
      this.showErrorToast(t('errors.initFailed'));
      throw new Error(errorText(reason) || GENERIC_FAILURE_TEXT, { cause: reason });
    }
  }

  private bannerControls(): UpdateBannerControls | null {
    const banner = this.appState?.modals.updateBanner;
    if (!banner) {
      logger.warn('[APP:UPDATE-BANNER] AppState context not injected or banner controls not registered');
      return null;
    }
    return banner;
  }

  setAppState(value: AppStateValue): void {
    this.appState = value;
  }

  private applyTitle(sessionId: string, title: string): void {
    let changed = false;
    this.sessions = this.sessions.map((s) => {
      if (s.id !== sessionId) return s;
      changed = true;
      return { ...s, title };
    });
    if (changed) setSessions(this.sessions);
    const current = getCurrentSession();
    if (current?.id === sessionId) this.setCurrent({ ...current, title });
  }

  private setCurrent(session: CurrentSession | null): void {
    this.currentSession = session;
    setCurrentSession(session);
  }

  private async initializeAuth(): Promise<void> {
    try {
      await initAuth();
      if (getAuthState().user) {
        void this.expandWindow();
        await this.initializeOrganizations(true);
        await this.refreshSessions();
        await this.startRealtimeSubscription();
      } else {
        logger.info('[APP:AUTH-SKIP] Nobody signed in, waiting for sign-in');
      }
      this.stopAuthStore?.();
      let previous: AuthUser | null = getAuthState().user;
      this.stopAuthStore = subscribeAuth((state) => {
        this.authState = { ...state };
        if (previous && !state.user) this.forgetPerson();
        previous = state.user;
      });
      this.stopAuthEvents?.();
      this.stopAuthEvents = listenAuthEvents({
        onSuccess: (user) => void this.onSignedIn(user as AuthUser | null),
        onError: (message) => {
          signInFailed(message);
          this.showError(`Sign in failed: ${message}`);
          this.authState = getAuthState();
        },
      });
    } catch (reason) {
      logger.error('[APP:INIT] Failed to initialize auth', { error: errorText(reason) });
    }
  }

  private async onSignedIn(user: AuthUser | null): Promise<void> {
    if (!user) return;
    signInSucceeded(user);
    this.authState = getAuthState();
    void this.expandWindow();
    await this.initializeOrganizations(false);
    await this.refreshSessions();
    await this.startRealtimeSubscription();
  }

  // A second person must never see the first person's organisations or chats: signing out forgets
  // them (the knowledge feed follows the active organisation and stops with it).
  private forgetPerson(): void {
    logger.info("[APP:SIGN-OUT] Forgetting the signed-out person's organisations and chats");
    this.stopOrgStore?.();
    this.stopOrgStore = null;
    clearOrganizations();
    this.orgState = getOrgState();
    this.sessions = [];
    setSessions([]);
    this.setCurrent(null);
    this.pendingMessagesForNewSession.clear();
    resetReachability();
  }

  // The reads the start could not do, once more: the organisations (whose new active organisation
  // re-reads the sessions), the session list, and the realtime feed when it did not start.
  async retryReads(): Promise<void> {
    if (!getAuthState().user) return;
    const missing = getReachability().failed;
    logger.info('[APP:RETRY] Reading again what could not be loaded', { missing });
    if (missing.includes('organizations')) await this.initializeOrganizations(true);
    if (getReachability().failed.includes('chats')) await this.refreshSessions();
    if (this.realtimeFailed && getReachability().failed.length === 0) await this.startRealtimeSubscription();
  }

  private async cleanUpEmptySessions(): Promise<void> {
    const empty = this.sessions.filter((s) => s.message_count === 0);
    if (empty.length <= 1) return;
    const newestFirst = [...empty].sort((a, b) => String(b.updated_at ?? '').localeCompare(String(a.updated_at ?? '')));
    for (const session of newestFirst.slice(1)) {
      try {
        await deleteSession(session.id);
      } catch (reason) {
        logger.warn('[APP:CLEANUP] Empty session not deleted', { id: shortId(session.id), error: errorText(reason) });
      }
    }
    try {
      await listSessions(this.activeOrgId());
    } catch (reason) {
      logger.warn('[APP:CLEANUP] Session list not read after the clean-up', { error: errorText(reason) });
    }
  }

  async initializeOrganizations(force = false): Promise<void> {
    try {
      await initOrganizations(force);
      if (getOrgState().error) readFailed('organizations');
      else readSucceeded('organizations');
      this.stopOrgStore?.();
      this.stopOrgStore = subscribeOrg((state) => {
        const before = this.orgState.activeOrg?.id ?? null;
        this.orgState = state;
        const after = state.activeOrg?.id ?? null;
        if (after && after !== before) void this.refreshSessions();
      });
    } catch (reason) {
      logger.error('[APP:INIT] Failed to initialize organizations', { error: errorText(reason) });
    }
  }

  async refreshSessions(): Promise<void> {
    try {
      const orgId = this.activeOrgId();
      const list = (await listSessions(orgId)) ?? [];
      this.sessions = list;
      setSessions(list);
      readSucceeded('chats');
      const current = getCurrentSession();
      if (current && orgId && !list.some((s) => s.id === current.id)) {
        logger.warn('[APP:ORG-SWITCH] SECURITY: Clearing session from different organization', { id: shortId(current.id) });
        this.setCurrent(null);
      }
    } catch (reason) {
      logger.warn('[APP:SESSIONS] Failed to refresh sessions', { error: errorText(reason) });
      if (!isSessionSkip(reason)) readFailed('chats');
    }
  }

  async startRealtimeSubscription(): Promise<void> {
    try {
      this.stopRealtime?.();
      this.stopRealtime = listenRealtimeSessions({
        onSessionInserted: (row) => {
          if (!row?.id || this.sessions.some((s) => s.id === row.id)) return;
          this.sessions = [row, ...this.sessions];
          setSessions(this.sessions);
        },
        onSessionUpdated: (row) => {
          if (!row?.id || !this.sessions.some((s) => s.id === row.id)) return;
          this.sessions = this.sessions.map((s) => (s.id === row.id ? { ...s, title: row.title } : s));
          setSessions(this.sessions);
          const current = getCurrentSession();
          if (current?.id === row.id) this.setCurrent({ ...current, title: row.title });
        },
        onSessionDeleted: (row) => {
          if (!row?.id) return;
          this.sessions = this.sessions.filter((s) => s.id !== row.id);
          setSessions(this.sessions);
          if (getCurrentSession()?.id === row.id) {
            this.setCurrent(null);
            window.location.hash = '#/';
          }
        },
        onStatusChange: (status) => logger.info('[CHAT:REALTIME] Status', { status }),
      });
      const stopSessions = this.stopRealtime;
      const stopResync = listenRealtimeResync((change) => {
        if (change.table === 'chat_sessions' || change.table === 'chat_messages') void this.refreshSessions();
      });
      this.stopRealtime = () => {
        stopSessions();
        stopResync();
      };
      await startRealtime();
      this.realtimeFailed = false;
    } catch (reason) {
      this.realtimeFailed = true;
      logger.error('[REALTIME:SETUP] startRealtimeSubscription FAILED', { error: errorText(reason) });
    }
  }

  async expandWindow(): Promise<void> {
    const body = document.body;
    body.classList.add('window-resizing');
    await nextFrame();
    await wait(FADE_MS);
    try {
      await invoke('animate_window_resize', { width: SIGNED_IN_WINDOW.width, height: SIGNED_IN_WINDOW.height, center: true });
      await nextFrame();
      await wait(RESIZE_MS);
      body.classList.remove('window-resizing');
      body.classList.add('window-resize-complete');
      await nextFrame();
      await wait(FADE_MS);
      body.classList.remove('window-resize-complete');
    } catch (reason) {
      logger.warn('[APP:WINDOW] Native resize animation failed', { error: errorText(reason) });
      body.classList.remove('window-resizing', 'window-resize-complete');
      try {
        await invoke('plugin:window|set_size', { value: { Logical: { ...SIGNED_IN_WINDOW } } });
      } catch (fallback) {
        logger.warn('[APP:WINDOW] Window size not set', { error: errorText(fallback) });
      }
    }
  }

  showToast(text: string): void {
    toast.success(text);
  }

  showErrorToast(text: string): void {
    showErrorToast(text);
  }

  showError(text: string): void {
    logger.error('[APP:ERROR] App error', { error: text });
    this.showErrorToast(text);
  }

  setPendingMessages(sessionId: string, messages: unknown[]): void {
    this.pendingMessagesForNewSession.set(sessionId, messages);
  }

  getPendingMessages(sessionId: string): unknown[] | null {
    return this.pendingMessagesForNewSession.get(sessionId) ?? null;
  }

  clearPendingMessages(sessionId: string): void {
    this.pendingMessagesForNewSession.delete(sessionId);
  }
}

declare global {
  interface Window {
    app?: AppController;
  }
}
