import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { scriptedBridge } from '../testing/testBridge';

const org = (id: string, is_personal = false) => ({ id, name: id.toUpperCase(), is_personal });

let store: typeof import('./orgStore');

beforeEach(async () => {
  vi.resetModules();
  localStorage.clear();
  store = await import('./orgStore');
});

afterEach(() => {
  delete window.__CORVELLA__;
  vi.useRealTimers();
});

describe('the choice of the active organisation', () => {
  it.each([
    ['an empty list gives none', [], 'x', null],
    ['the profile default when it is in the list', [org('a'), org('p', true), org('d')], 'd', 'd'],
    ['else the first personal one', [org('a'), org('p', true), org('q', true)], 'gone', 'p'],
    ['else the first personal one without a default', [org('a'), org('p', true)], null, 'p'],
    ['else the first of the list', [org('a'), org('b')], 'gone', 'a'],
  ])('%s', (_, list, defaultId, expected) => {
    expect(store.chooseActiveOrg(list, defaultId)?.id ?? null).toBe(expected);
  });
});

describe('initOrganizations', () => {
  it('keeps a remembered organisation that is still listed, else chooses and remembers', async () => {
    const cases: [string | null, string][] = [
      ['b', 'b'],
      ['gone', 'p'],
      [null, 'p'],
    ];
    for (const [remembered, expected] of cases) {
      vi.resetModules();
      localStorage.clear();
      store = await import('./orgStore');
      if (remembered) localStorage.setItem(store.activeOrgStorageKey(), remembered);
      scriptedBridge({ list_user_organizations: [org('a'), org('b'), org('p', true)], get_default_organization_id: 'absent' });
      await store.initOrganizations(true);
      expect(store.getOrgState().activeOrg?.id, String(remembered)).toBe(expected);
      expect(localStorage.getItem(store.activeOrgStorageKey())).toBe(remembered === 'b' ? 'b' : expected);
      expect(store.getOrgState().loading).toBe(false);
    }
  });

  it('serves the list from its cache for 60 s, then reads it again', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    const bridge = scriptedBridge({ list_user_organizations: [org('a')], get_default_organization_id: null });
    await store.initOrganizations(false);
    vi.setSystemTime(Date.now() + 59_000);
    await store.initOrganizations(false);
    expect(bridge.names().filter((n) => n === 'list_user_organizations')).toHaveLength(1);
    vi.setSystemTime(Date.now() + 2_000);
    await store.initOrganizations(false);
    expect(bridge.names().filter((n) => n === 'list_user_organizations')).toHaveLength(2);
  });

  it('keeps the earlier organisations on a failed read, and refreshOrganizations fails with its text', async () => {
    const answers: Record<string, unknown> = { list_user_organizations: [org('a')], get_default_organization_id: null };
    scriptedBridge(answers);
    await store.initOrganizations(true);
    answers.list_user_organizations = () => {
      throw '{"code":"NOT_AVAILABLE","message":"not available yet"}';
    };
    await expect(store.refreshOrganizations()).rejects.toThrow('NOT_AVAILABLE');
    expect(store.getOrgState().organizations.map((o) => o.id)).toEqual(['a']);
    expect(store.getOrgState().activeOrg?.id).toBe('a');
  });

  it('clearing forgets the list, its cache and the remembered choice', async () => {
    const bridge = scriptedBridge({ list_user_organizations: [org('a')], get_default_organization_id: null });
    await store.initOrganizations(false);
    store.clearOrganizations();
    expect(store.getOrgState()).toMatchObject({ organizations: [], activeOrg: null });
    expect(localStorage.getItem(store.activeOrgStorageKey())).toBeNull();
    await store.initOrganizations(false);
    expect(bridge.names().filter((n) => n === 'list_user_organizations')).toHaveLength(2);
  });
});

describe('setDefaultOrganization', () => {
  it('refuses a second change while one runs and restores the previous id on failure', async () => {
    let release!: (v: unknown) => void;
    scriptedBridge({
      list_user_organizations: [org('a')],
      get_default_organization_id: 'a',
      set_default_organization_id: () =>
        new Promise((_, reject) => {
          release = reject;
        }),
    });
    await store.initOrganizations(true);
    const first = store.setDefaultOrganization('b');
    await expect(store.setDefaultOrganization('c')).rejects.toThrow(store.DEFAULT_IN_PROGRESS);
    expect(store.getOrgState()).toMatchObject({ defaultOrgId: 'b', settingDefault: true });
    release('refused');
    await expect(first).rejects.toBe('refused');
    expect(store.getOrgState()).toMatchObject({ defaultOrgId: 'a', settingDefault: false });
  });
});
