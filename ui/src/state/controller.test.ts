import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flush, scriptedBridge } from '../testing/testBridge';

const ORG_CALLS = ['list_user_organizations', 'get_default_organization_id'];
const REALTIME_CALLS = ['start_realtime_subscription'];

let modules: {
  controller: typeof import('./controller');
  auth: typeof import('./authStore');
  orgs: typeof import('./orgStore');
  sessions: typeof import('./sessionStore');
};

beforeEach(async () => {
  vi.resetModules();
  localStorage.clear();
  modules = {
    controller: await import('./controller'),
    auth: await import('./authStore'),
    orgs: await import('./orgStore'),
    sessions: await import('./sessionStore'),
  };
});

afterEach(async () => {
  // A sign-in starts the window's resize animation without waiting for it: let it end while the bridge
  // and the page are still there (on a busy machine it could outlive the file's page otherwise).
  await vi.waitFor(
    () => {
      const animating = ['window-resizing', 'window-resize-complete'].some((name) => document.body.classList.contains(name));
      if (animating) throw new Error('the window animation still runs');
    },
    { timeout: 10_000, interval: 20 },
  );
  modules.auth.resetAuthForTest();
  delete window.__CORVELLA__;
});

const signedIn = (person: { id: string; email: string } | null, extra: Record<string, unknown> = {}) => ({
  auth_get_session: person,
  list_sessions: [],
  animate_window_resize: null,
  start_realtime_subscription: null,
  list_user_organizations: [{ id: 'o1', name: 'One', is_personal: true }],
  get_default_organization_id: null,
  ...extra,
});

describe('the start-up sequence', () => {
  it('without a stored sign-in reads no organisations, starts no feed and keeps the window size', async () => {
    const bridge = scriptedBridge({
      auth_get_session: null,
      list_sessions: () => Promise.reject('{"code":"UNAUTHORIZED","message":"Not signed in","details":null}'),
    });
    const app = new modules.controller.AppController();
    await expect(app.loadInitialData()).resolves.toEqual([]);
    const names = bridge.names();
    for (const call of [...ORG_CALLS, ...REALTIME_CALLS, 'animate_window_resize']) expect(names).not.toContain(call);
    expect(bridge.calls[0]).toEqual({ name: 'list_sessions', args: {} });
  });

  it('a session read failing otherwise opens all the same: the list is marked missing, kept from the clean-up, and filled in by the retry', async () => {
    const reach = await import('./reachability');
    let down = true;
    const bridge = scriptedBridge(
      signedIn(
        { id: 'u1', email: 'a@b.c' },
        {
          delete_session: null,
          list_sessions: () =>
            down
              ? Promise.reject('{"code":"NETWORK_ERROR","message":"Network error: could not connect","details":null}')
              : Promise.resolve([{ id: 's1', title: 'Befund', message_count: 0 }]),
        },
      ),
    );
    const app = new modules.controller.AppController();
    await expect(app.loadInitialData()).resolves.toEqual([]);
    expect(reach.getReachability().failed).toEqual(['chats']);
    expect(reach.getReachability().nextRetryAt).not.toBeNull();
    expect(bridge.names()).not.toContain('delete_session');
    down = false;
    await reach.retryNow();
    expect(reach.getReachability()).toEqual({ failed: [], nextRetryAt: null, retrying: false });
    expect(modules.sessions.getSessions().map((s) => s.id)).toEqual(['s1']);
    reach.resetReachability();
  });

  it.each([
    [
      'two empty sessions: the older is deleted',
      [
        { id: 'new', message_count: 0, updated_at: '2026-01-02T00:00:00Z' },
        { id: 'old', message_count: 0, updated_at: '2026-01-01T00:00:00Z' },
        { id: 'full', message_count: 3, updated_at: '2025-12-01T00:00:00Z' },
      ],
      ['old'],
    ],
    ['one empty session: nothing is deleted', [{ id: 'only', message_count: 0, updated_at: '2026-01-01T00:00:00Z' }], []],
  ])('%s', async (_, list, deleted) => {
    const bridge = scriptedBridge({ auth_get_session: null, list_sessions: list, delete_session: null });
    await new modules.controller.AppController().loadInitialData();
    expect(bridge.calls.filter((c) => c.name === 'delete_session').map((c) => c.args.sessionId)).toEqual(deleted);
  });

  it('a signed-in start reads organisations, sessions for the active one, and starts the feed', async () => {
    const bridge = scriptedBridge(signedIn({ id: 'u1', email: 'a@b.c' }));
    const app = new modules.controller.AppController();
    await app.loadInitialData();
    expect(bridge.names()).toEqual(expect.arrayContaining([...ORG_CALLS, ...REALTIME_CALLS]));
    expect(bridge.calls.filter((c) => c.name === 'list_sessions').at(-1)?.args).toEqual({ organizationId: 'o1' });
  });
});

describe('sign-out and the next sign-in', () => {
  it("another person signing in within 60 s reads fresh organisations and never sees the first one's", async () => {
    const answers: Record<string, unknown> = signedIn({ id: 'u1', email: 'first@x' }, { auth_logout: null });
    const bridge = scriptedBridge(answers);
    const app = new modules.controller.AppController();
    await app.loadInitialData();
    expect(modules.orgs.getOrgState().activeOrg?.id).toBe('o1');

    await modules.auth.logout();
    expect(modules.orgs.getOrgState().organizations).toEqual([]);
    expect(modules.sessions.getSessions()).toEqual([]);

    answers.list_user_organizations = [{ id: 'o2', name: 'Two', is_personal: true }];
    const before = bridge.names().filter((n) => n === 'list_user_organizations').length;
    bridge.emit('auth-success', { success: true, message: 'ok', user: { id: 'u2', email: 'second@x' } });
    await flush();
    await flush();
    expect(bridge.names().filter((n) => n === 'list_user_organizations').length).toBe(before + 1);
    expect(modules.orgs.getOrgState().organizations.map((o) => o.id)).toEqual(['o2']);
    expect(modules.orgs.getOrgState().activeOrg?.id).toBe('o2');
  });

  it('an "auth-error" keeps nobody signed in and its message', async () => {
    const bridge = scriptedBridge({ auth_get_session: null, list_sessions: [] });
    await new modules.controller.AppController().loadInitialData();
    bridge.emit('auth-error', { success: false, message: 'denied' });
    expect(modules.auth.getAuthState()).toMatchObject({ user: null, error: 'denied' });
  });
});

describe('sessions follow the organisation and the realtime feed', () => {
  it('a switch re-reads the sessions and closes a chat of the previous organisation', async () => {
    const answers: Record<string, unknown> = signedIn(
      { id: 'u1', email: 'a@b.c' },
      {
        list_user_organizations: [
          { id: 'o1', name: 'One' },
          { id: 'o2', name: 'Two' },
        ],
      },
    );
    answers.list_sessions = (args: Record<string, unknown>) => (args.organizationId === 'o2' ? [{ id: 's2' }] : [{ id: 's1' }]);
    const bridge = scriptedBridge(answers);
    const app = new modules.controller.AppController();
    await app.loadInitialData();
    modules.sessions.setCurrentSession({ id: 's1' });
    const before = bridge.calls.length;
    modules.orgs.setActiveOrg({ id: 'o2', name: 'Two' });
    await flush();
    // Only the session reads count: the start-up's window animation may land in between on a busy machine.
    expect(bridge.calls.slice(before).filter((call) => call.name === 'list_sessions')).toEqual([{ name: 'list_sessions', args: { organizationId: 'o2' } }]);
    expect(modules.sessions.getSessions().map((s) => s.id)).toEqual(['s2']);
    expect(modules.sessions.getCurrentSession()).toBeNull();
  });

  it('inserted, updated and deleted rows change the list; deleting the open chat goes to "#/"', async () => {
    const bridge = scriptedBridge(signedIn({ id: 'u1', email: 'a@b.c' }, { list_sessions: [{ id: 's1', title: 'A' }] }));
    await new modules.controller.AppController().loadInitialData();
    bridge.emit('session-inserted', { id: 's2', title: 'B' });
    bridge.emit('session-inserted', { id: 's2', title: 'B again' });
    bridge.emit('session-updated', { id: 's1', title: 'A2' });
    bridge.emit('session-updated', { id: 'unknown', title: 'X' });
    expect(modules.sessions.getSessions().map((s) => [s.id, s.title])).toEqual([
      ['s2', 'B'],
      ['s1', 'A2'],
    ]);
    modules.sessions.setCurrentSession({ id: 's1' });
    window.location.hash = '#/chat/s1';
    bridge.emit('session-deleted', { id: 's1' });
    expect(modules.sessions.getSessions().map((s) => s.id)).toEqual(['s2']);
    expect(modules.sessions.getCurrentSession()).toBeNull();
    expect(window.location.hash).toBe('#/');
  });
});
