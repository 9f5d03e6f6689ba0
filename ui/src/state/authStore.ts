// The sign-in store: who is signed in, whether the first check has run, and the last sign-in failure.
// The browser sign-in ends outside the page; the controller hands its outcome in through
// signInSucceeded and signInFailed.
import { errorText, invoke } from '../core';
import { logger } from '../core';
import { getLocale } from '../i18n';
import { createStore } from './store';

export interface AuthUser {
  id: string;
  email?: string | null;
  name?: string | null;
}

export interface AuthState {
  user: AuthUser | null;
  loading: boolean;
  initialized: boolean;
  error: string | null;
}

export type AuthAction =
  | { type: 'SET_LOADING'; loading: boolean }
  | { type: 'SET_USER'; user: AuthUser }
  | { type: 'SET_INITIALIZED' }
  | { type: 'SET_ERROR'; error: string }
  | { type: 'LOGOUT' };

export const SESSION_CHECK_INTERVAL_MS = 60_000;

const INITIAL: AuthState = { user: null, loading: true, initialized: false, error: null };

export function reduceAuth(state: AuthState, action: AuthAction): AuthState {
  switch (action.type) {
    case 'SET_LOADING':
      return { ...state, loading: action.loading };
    case 'SET_USER':
      return { ...state, user: action.user, loading: false, error: null };
    case 'SET_INITIALIZED':
      return { ...state, initialized: true, loading: false };
    case 'SET_ERROR':
      return { ...state, error: action.error, loading: false };
    case 'LOGOUT':
      return { ...state, user: null, error: null };
  }
}

const store = createStore<AuthState>(INITIAL);

// Work that must happen before the person is forgotten (editor caches holding the person's notes,
// kept image uploads): the areas that keep such state register it here.
type SignOutCleanup = { name: string; run: () => void | Promise<void> };
const cleanups = new Set<SignOutCleanup>();

export function registerSignOutCleanup(name: string, run: () => void | Promise<void>): () => void {
  const entry = { name, run };
  cleanups.add(entry);
  return () => {
    cleanups.delete(entry);
  };
}

async function runCleanups(): Promise<void> {
  for (const entry of [...cleanups]) {
    try {
      await entry.run();
    } catch (reason) {
      logger.warn(`[AUTH] ${entry.name} not cleared`, { error: errorText(reason) });
    }
  }
}

function dispatch(action: AuthAction): void {
  store.publish(reduceAuth(store.get(), action));
}

export function getAuthState(): AuthState {
  return { ...store.get() };
}

export function subscribeAuth(listener: (state: AuthState) => void): () => void {
  return store.subscribe(listener);
}

export async function initAuth(): Promise<void> {
  dispatch({ type: 'SET_LOADING', loading: true });
  try {
    const user = await invoke<AuthUser | null>('auth_get_session');
    if (user) dispatch({ type: 'SET_USER', user });
    dispatch({ type: 'SET_INITIALIZED' });
  } catch (reason) {
    dispatch({ type: 'SET_ERROR', error: errorText(reason) });
    dispatch({ type: 'SET_INITIALIZED' });
  }
}

export function login(): Promise<unknown> {
  return invoke('auth_login', { locale: getLocale() });
}

let sessionCheck: ReturnType<typeof setInterval> | null = null;

function stopSessionCheck(): void {
  if (sessionCheck !== null) clearInterval(sessionCheck);
  sessionCheck = null;
}

function startSessionCheck(): void {
  stopSessionCheck();
  sessionCheck = setInterval(() => {
    invoke<boolean>('auth_is_logged_in').then(
      (loggedIn) => {
        if (loggedIn === false && store.get().user) {
          logger.info('[AUTH] Session ended elsewhere, signing out');
          dispatch({ type: 'LOGOUT' });
        }
      },
      (reason) => logger.warn('[AUTH] Session check failed', { error: errorText(reason) }),
    );
  }, SESSION_CHECK_INTERVAL_MS);
}

// A rejection of auth_logout reaches the caller and the store keeps the person.
export async function logout(): Promise<void> {
  stopSessionCheck();
  await runCleanups();
  await invoke('auth_logout');
  dispatch({ type: 'LOGOUT' });
}

export function signInSucceeded(user: AuthUser): void {
  dispatch({ type: 'SET_USER', user });
  startSessionCheck();
}

export function signInFailed(message: string): void {
  dispatch({ type: 'SET_ERROR', error: message });
}

// Tests start from a fresh store.
export function resetAuthForTest(): void {
  stopSessionCheck();
  cleanups.clear();
  store.publish(INITIAL);
}
