// The organisation store: the person's organisations, the active one (remembered in local storage),
// the profile's default, and a 60-second cache of the list.
import { errorText } from '../core';
import { fetchDefaultOrganizationId, fetchOrganizations, saveDefaultOrganizationId, type UserOrganization } from '../core';
import { isDevelopmentRun, logger, shortId } from '../core';
import { createStore } from './store';

export type { UserOrganization };

export interface OrgState {
  organizations: UserOrganization[];
  activeOrg: UserOrganization | null;
  defaultOrgId: string | null;
  settingDefault: boolean;
  loading: boolean;
  error: string | null;
}

export const ORG_CACHE_MS = 60_000;
export const DEFAULT_IN_PROGRESS = 'Default organization update already in progress';

const INITIAL: OrgState = {
  organizations: [],
  activeOrg: null,
  defaultOrgId: null,
  settingDefault: false,
  loading: true,
  error: null,
};

const store = createStore<OrgState>(INITIAL);
let cache: { organizations: UserOrganization[]; readAt: number } | null = null;

export function activeOrgStorageKey(): string {
  return isDevelopmentRun() ? 'corvella_active_org_id_dev' : 'corvella_active_org_id';
}

function readRemembered(): string | null {
  try {
    return window.localStorage.getItem(activeOrgStorageKey());
  } catch {
    return null;
  }
}

function remember(id: string | null): void {
  try {
    if (id === null) window.localStorage.removeItem(activeOrgStorageKey());
    else window.localStorage.setItem(activeOrgStorageKey(), id);
  } catch {
    // A refused write only loses the choice for the next start.
  }
}

function update(partial: Partial<OrgState>): void {
  store.publish({ ...store.get(), ...partial });
}

// The organisation to make active when none is remembered: the profile's default when it is in the
// list, else the first personal one, else the first.
export function chooseActiveOrg(list: readonly UserOrganization[], defaultId: string | null): UserOrganization | null {
  if (list.length === 0) return null;
  return (defaultId ? list.find((o) => o.id === defaultId) : undefined) ?? list.find((o) => o.is_personal === true) ?? list[0];
}

export function getOrgState(): OrgState {
  return store.get();
}

export function subscribeOrg(listener: (state: OrgState) => void): () => void {
  return store.subscribe(listener);
}

export function activeOrgId(): string | null {
  return store.get().activeOrg?.id ?? null;
}

export async function initOrganizations(forceRefresh = false): Promise<void> {
  if (!forceRefresh && cache && Date.now() - cache.readAt < ORG_CACHE_MS) {
    const organizations = cache.organizations;
    const defaultOrgId = await fetchDefaultOrganizationId();
    const remembered = readRemembered();
    const activeOrg = organizations.find((o) => o.id === remembered) ?? chooseActiveOrg(organizations, defaultOrgId);
    update({ organizations, activeOrg, defaultOrgId, loading: false, error: null });
    return;
  }
  update({ loading: true, error: null });
  try {
    const [organizations, defaultOrgId] = await Promise.all([fetchOrganizations(), fetchDefaultOrganizationId()]);
    const list = Array.isArray(organizations) ? organizations : [];
    cache = { organizations: list, readAt: Date.now() };
    const remembered = readRemembered();
    let activeOrg = list.find((o) => o.id === remembered) ?? null;
    if (!activeOrg) {
      activeOrg = chooseActiveOrg(list, defaultOrgId);
      if (activeOrg) remember(activeOrg.id);
    }
    update({ organizations: list, activeOrg, defaultOrgId, loading: false, error: null });
    logger.info('[ORG:LOAD] Organizations loaded', {
      names: list.map((o) => o.name),
      usedProfileDefault: activeOrg !== null && activeOrg.id === defaultOrgId,
    });
  } catch (reason) {
    logger.error('[ORG:ERROR] Failed to load organizations', { error: errorText(reason) });
    update({ loading: false, error: errorText(reason) });
  }
}

export function setActiveOrg(org: UserOrganization): void {
  remember(org.id);
  update({ activeOrg: org });
  logger.info('[ORG:SELECT] Active org changed', { id: shortId(org.id), name: org.name });
}

export async function setDefaultOrganization(id: string | null): Promise<void> {
  const state = store.get();
  if (state.settingDefault) throw new Error(DEFAULT_IN_PROGRESS);
  const previous = state.defaultOrgId;
  update({ defaultOrgId: id, settingDefault: true });
  try {
    await saveDefaultOrganizationId(id);
  } catch (reason) {
    update({ defaultOrgId: previous });
    throw reason;
  } finally {
    update({ settingDefault: false });
  }
}

export async function refreshOrganizations(): Promise<UserOrganization[]> {
  await initOrganizations(true);
  const { error, organizations } = store.get();
  if (error) throw new Error(error);
  return organizations;
}

// Signing out forgets everything of the person: the list, its cache and the remembered choice, so
// the next person starts from a fresh read.
export function clearOrganizations(): void {
  cache = null;
  remember(null);
  store.publish(INITIAL);
}
