// The addresses of notes and documents and how they open: as a page of their own ("expanded") or in
// the dock beside the knowledge hub or a chat ("minimised"). The dock is a query parameter of the
// current address: `note=<id>` or `doc=<id>`; an address that carries both docks nothing, so two items
// never fight over the one side panel.
import { lastVisited } from '../state';

export type ItemKind = 'note' | 'document';
export type OpenMode = 'expanded' | 'minimised';

export const OPEN_MODE_KEY = 'corvella.items.openMode';
export const NOTES_LANE = '/knowledge?type=notes';
export const DOCUMENTS_LANE = '/knowledge?type=documents';

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;
const DOCK_PARAM: Record<ItemKind, string> = { note: 'note', document: 'doc' };
const PAGE_PATH: Record<ItemKind, string> = { note: '/notes/', document: '/documents/' };

// An id as the addresses carry it: trimmed and lower-cased, and only when it is a UUID.
export function readItemId(raw: string | null | undefined): string | null {
  const id = (raw ?? '').trim().toLowerCase();
  return UUID.test(id) ? id : null;
}

export const itemPageAddress = (kind: ItemKind, id: string) => `${PAGE_PATH[kind]}${id}`;
export const notePageAddress = (id: string) => itemPageAddress('note', id);
export const newNoteAddress = (id: string = crypto.randomUUID()) => `/notes/${id}?new=1`;
export const laneOf = (kind: ItemKind) => (kind === 'note' ? NOTES_LANE : DOCUMENTS_LANE);

export interface Docked {
  kind: ItemKind;
  id: string;
}

// The item docked at an address, if any.
export function dockedItem(search: string): Docked | null {
  const params = new URLSearchParams(search);
  if (params.has('note') && params.has('doc')) return null;
  for (const kind of ['note', 'document'] as const) {
    const raw = params.get(DOCK_PARAM[kind]);
    if (raw === null) continue;
    const id = readItemId(raw);
    return id ? { kind, id } : null;
  }
  return null;
}

// The item whose page an address is, if any.
export function pageItem(pathname: string): Docked | null {
  for (const kind of ['note', 'document'] as const) {
    if (!pathname.startsWith(PAGE_PATH[kind])) continue;
    const id = readItemId(decodeURIComponent(pathname.slice(PAGE_PATH[kind].length)));
    return id ? { kind, id } : null;
  }
  return null;
}

function join(pathname: string, params: URLSearchParams): string {
  const query = params.toString();
  return query ? `${pathname}?${query}` : pathname;
}

// The address without either dock parameter.
export function withoutDock(pathname: string, search: string): string {
  const params = new URLSearchParams(search);
  params.delete('note');
  params.delete('doc');
  return join(pathname, params);
}

// The address with the item docked on it (any item docked before is replaced).
export function withDock(address: string, kind: ItemKind, id: string): string {
  const [pathname, search = ''] = address.split('?', 2);
  const params = new URLSearchParams(search);
  params.delete('note');
  params.delete('doc');
  params.set(DOCK_PARAM[kind], id);
  return join(pathname, params);
}

export function readStoredMode(storage: Pick<Storage, 'getItem'> | null = safeStorage()): OpenMode | null {
  try {
    const value = storage?.getItem(OPEN_MODE_KEY);
    return value === 'expanded' || value === 'minimised' ? value : null;
  } catch {
    return null;
  }
}

export function storeOpenMode(mode: OpenMode, storage: Pick<Storage, 'setItem'> | null = safeStorage()): void {
  try {
    storage?.setItem(OPEN_MODE_KEY, mode);
  } catch {
    // Without storage the mode holds for this address only; opening still works.
  }
}

function safeStorage(): Storage | null {
  try {
    return typeof window === 'undefined' ? null : window.localStorage;
  } catch {
    return null;
  }
}

// How an item of the kind opens from the current address: a page counts as expanded, a docked item as
// minimised, else the stored mode, else notes open as a page and documents in the dock.
export function openModeFor(kind: ItemKind, pathname: string, search: string, stored: OpenMode | null): OpenMode {
  if (pageItem(pathname)) return 'expanded';
  if (dockedItem(search)) return 'minimised';
  if (stored) return stored;
  return kind === 'note' ? 'expanded' : 'minimised';
}

export interface Destination {
  to: string;
  replace: boolean;
}

// Where opening an item goes. In the dock: on the knowledge hub the current address takes the dock
// (replacing it when an item was docked already); from anywhere else the hub's lane of its kind.
export function openItemDestination(kind: ItemKind, id: string, mode: OpenMode, pathname: string, search: string): Destination {
  if (mode === 'expanded') return { to: itemPageAddress(kind, id), replace: false };
  if (pathname === '/knowledge') {
    return { to: withDock(`${pathname}${search}`, kind, id), replace: dockedItem(search) !== null };
  }
  return { to: withDock(laneOf(kind), kind, id), replace: false };
}

// The knowledge hub or a chat: the addresses whose side panel a docked item lives in.
export function isPanelHost(address: string): boolean {
  const pathname = address.split('?', 1)[0];
  if (pathname === '/knowledge') return true;
  const chat = /^\/chat\/([^/]+)$/.exec(pathname);
  return chat !== null && readItemId(chat[1]) !== null;
}

// The last visited panel host, with its own query (dock parameters left out).
export function previousPanelHost(find: (accept: (path: string) => boolean) => string | null = lastVisited): string | null {
  const found = find(isPanelHost);
  if (!found) return null;
  const [pathname, search = ''] = found.split('?', 2);
  return withoutDock(pathname, search ? `?${search}` : '');
}

// The address a docked item was expanded from, held for that item once: its page claims it when it
// goes back to the dock.
export class ReturnAddresses {
  private readonly held = new Map<string, string>();

  hold(id: string, address: string): void {
    this.held.set(id, address);
  }

  claim(id: string): string | null {
    const address = this.held.get(id) ?? null;
    this.held.delete(id);
    return address;
  }
}

export const returnAddresses = new ReturnAddresses();
