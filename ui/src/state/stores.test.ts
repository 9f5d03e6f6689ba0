import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { scriptedBridge } from '../testing/testBridge';

afterEach(() => {
  delete window.__CORVELLA__;
  vi.useRealTimers();
});

describe('the sign-in store', () => {
  let auth: typeof import('./authStore');
  beforeEach(async () => {
    vi.resetModules();
    auth = await import('./authStore');
  });

  it.each([
    ['a stored person', { id: 'u1', email: 'a@b.c' }, { user: { id: 'u1', email: 'a@b.c' }, error: null }],
    ['nobody', null, { user: null, error: null }],
  ])('initAuth with %s ends initialised', async (_, answer, expected) => {
    scriptedBridge({ auth_get_session: answer });
    await auth.initAuth();
    expect(auth.getAuthState()).toEqual({ ...expected, loading: false, initialized: true });
  });

  it('a failed check keeps its text and still ends initialised', async () => {
    scriptedBridge({ auth_get_session: () => Promise.reject('keychain locked') });
    await auth.initAuth();
    expect(auth.getAuthState()).toEqual({ user: null, loading: false, initialized: true, error: 'keychain locked' });
  });

  it('the session check signs out only a person the native side no longer knows', async () => {
    vi.useFakeTimers();
    const answers: Record<string, unknown> = { auth_is_logged_in: true };
    const bridge = scriptedBridge(answers);
    auth.signInSucceeded({ id: 'u1', email: 'a@b.c' });
    await vi.advanceTimersByTimeAsync(60_000);
    expect(auth.getAuthState().user?.id).toBe('u1');
    answers.auth_is_logged_in = false;
    await vi.advanceTimersByTimeAsync(60_000);
    expect(auth.getAuthState().user).toBeNull();
    await vi.advanceTimersByTimeAsync(60_000); // no person: nothing more to sign out
    expect(bridge.names().filter((n) => n === 'auth_is_logged_in')).toHaveLength(3);
    auth.resetAuthForTest();
  });

  it('a refused auth_logout reaches the caller and keeps the person', async () => {
    scriptedBridge({ auth_logout: () => Promise.reject('refused') });
    auth.signInSucceeded({ id: 'u1' });
    await expect(auth.logout()).rejects.toBe('refused');
    expect(auth.getAuthState().user?.id).toBe('u1');
    auth.resetAuthForTest();
  });
});

describe('the session and tool-activity stores', () => {
  it('a new listener hears the current value at once and a throwing one does not stop the others', async () => {
    const sessions = await import('./sessionStore');
    sessions.setSessions([{ id: 's1' }]);
    const heard: string[][] = [];
    const stopBad = sessions.subscribeSessions(() => {
      throw new Error('bad listener');
    }, 'Bad');
    const stop = sessions.subscribeSessions((l) => heard.push(l.map((s) => s.id)), 'Good');
    sessions.setSessions([{ id: 's2' }]);
    expect(heard).toEqual([['s1'], ['s2']]);
    stop();
    stopBad();
  });

  it('tool activity publishes copies and clears only when something runs', async () => {
    const tools = await import('./toolActivityStore');
    const heard: string[][] = [];
    const stop = tools.subscribeToolActivity((ids) => heard.push([...ids]));
    tools.toolStarted('t1');
    tools.toolStarted('t2');
    tools.toolFinished('unknown');
    tools.toolFinished('t1');
    tools.clearTools();
    tools.clearTools();
    expect(heard).toEqual([[], ['t1'], ['t1', 't2'], ['t2'], []]);
    stop();
  });
});
