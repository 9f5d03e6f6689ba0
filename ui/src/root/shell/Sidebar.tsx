import { ChevronDown, ChevronLeft, ChevronRight, PanelLeft } from 'lucide-react';
import { useState } from 'react';
import { t } from '../../i18n';
import type { Section } from '../../state';
import { KnowledgeLanes } from '../../knowledge';
import { NotesSidebarList } from '../../knowledge';
import { FOCUS_TEXT } from '../../knowledge';
import { chooseFocus, sidebarFocus, useChoice } from '../../knowledge';
import { navIcon } from './icons';
import type { Mode, NavItemSpec } from './navItems';

export const SIDEBAR_WIDTH = { collapsed: 52, expanded: 256 } as const;
export const COLLAPSED_KEY = 'corvella-sidebar-collapsed';

export function readFlag(key: string, fallback: boolean): boolean {
  try {
    const v = window.localStorage.getItem(key);
    return v === 'true' ? true : v === 'false' ? false : fallback;
  } catch {
    return fallback;
  }
}

export function writeFlag(key: string, value: boolean): void {
  try {
    window.localStorage.setItem(key, value ? 'true' : 'false');
  } catch {
    // The default applies again at the next start.
  }
}

function PagesGroup({ item, section, onGo }: { item: NavItemSpec; section: Section; onGo: (path: string) => void }) {
  const key = `corvella.sidebar.${item.id}PagesOpen`;
  const [open, setOpen] = useState(() => readFlag(key, true));
  const pages = item.pages ?? [];
  const onPage = pages.some((p) => p.section === section);
  return (
    <div>
      <div className={`flex items-center rounded-md ${!open && onPage ? 'bg-stone-200' : ''}`}>
        <button
          type="button"
          data-nav={item.id}
          className="flex flex-1 items-center gap-2 px-2 py-1.5 text-left text-sm hover:bg-gray-100"
          onClick={() => pages[0] && onGo(pages[0].path)}
        >
          <NavIcon id={item.id} />
          {t(item.labelKey)}
        </button>
        <button
          type="button"
          aria-expanded={open}
          aria-label={t('navigation.sidebar.navPagesToggle')}
          className="px-2 text-xs"
          onClick={() => {
            writeFlag(key, !open);
            setOpen(!open);
          }}
        >
          {open ? <ChevronDown aria-hidden="true" className="h-3.5 w-3.5" /> : <ChevronRight aria-hidden="true" className="h-3.5 w-3.5" />}
        </button>
      </div>
      {open &&
        pages.map((page) => (
          <button
            key={page.path}
            type="button"
            aria-current={page.section === section ? 'page' : undefined}
            className={`block w-full rounded-md py-1 pl-6 text-left text-sm hover:bg-gray-100 ${page.section === section ? 'bg-stone-200' : ''}`}
            onClick={() => onGo(page.path)}
          >
            {t(page.label)}
          </button>
        ))}
    </div>
  );
}

function NavIcon({ id }: { id: string }) {
  const Icon = navIcon(id);
  return <Icon aria-hidden="true" className="h-4 w-4 shrink-0 text-gray-600" />;
}

export interface SidebarProps {
  section: Section;
  collapsed: boolean;
  onToggle: () => void;
  mode: Mode;
  onMode: (mode: Mode) => void;
  knowledgeHub: boolean;
  items: NavItemSpec[];
  // A menu item ("New") opens its menu with the focus on its first item, or on its last (ArrowUp).
  onItem: (item: NavItemSpec, focusAt?: 'first' | 'last') => void;
  // The menu item whose menu is open.
  openMenu: string | null;
  onGo: (path: string) => void;
  canBack: boolean;
  canForward: boolean;
  onBack: () => void;
  onForward: () => void;
  orgSwitcher: React.ReactNode;
  userMenu: React.ReactNode;
  // The compact chats list of the active organisation, shown in chat mode.
  chatsList: React.ReactNode;
}

export function Sidebar(p: SidebarProps) {
  const width = p.collapsed ? SIDEBAR_WIDTH.collapsed : SIDEBAR_WIDTH.expanded;
  // With the hub, the knowledge item shows the knowledge focus, and a click chooses it again.
  const focus = useChoice(sidebarFocus);
  const labelOf = (item: NavItemSpec) => (p.knowledgeHub && item.id === 'knowledge' && focus !== 'all' ? t(FOCUS_TEXT[focus]) : t(item.labelKey));
  const nameOf = (item: NavItemSpec) =>
    p.knowledgeHub && item.id === 'knowledge' ? `${t(item.labelKey)}: ${t(FOCUS_TEXT[focus])}` : p.collapsed ? t(item.labelKey) : undefined;
  const onItem = (item: NavItemSpec) => (p.knowledgeHub && item.id === 'knowledge' ? p.onGo(chooseFocus(focus)) : p.onItem(item));
  return (
    // The whole sidebar is the window's navigation: its pages, the organisation, the chats and the
    // person's menu.
    <nav
      data-sidebar=""
      aria-label={t('navigation.sidebar.label')}
      data-collapsed={p.collapsed ? 'true' : 'false'}
      className="flex h-screen shrink-0 flex-col overflow-hidden border-r bg-stone-50 transition-[width] duration-300 ease-in-out"
      style={{ width }}
    >
      <div className="flex h-14 shrink-0 items-center gap-1 px-2 pt-9 box-content">
        <button
          type="button"
          data-action="toggle-sidebar"
          aria-label={t('navigation.toggleSidebar')}
          aria-expanded={!p.collapsed}
          className="rounded p-1 hover:bg-gray-200"
          onClick={p.onToggle}
        >
          <PanelLeft aria-hidden="true" className="h-5 w-5" />
        </button>
        {!p.collapsed && (
          <>
            <span className="font-bold">corvella</span>
            <button
              type="button"
              data-action="back"
              aria-label={t('navigation.back')}
              disabled={!p.canBack}
              className="ml-auto rounded p-1 hover:bg-gray-200 disabled:opacity-30"
              onClick={p.onBack}
            >
              <ChevronLeft aria-hidden="true" className="h-4 w-4" />
            </button>
            <button
              type="button"
              data-action="forward"
              aria-label={t('navigation.forward')}
              disabled={!p.canForward}
              className="rounded p-1 hover:bg-gray-200 disabled:opacity-30"
              onClick={p.onForward}
            >
              <ChevronRight aria-hidden="true" className="h-4 w-4" />
            </button>
          </>
        )}
      </div>
      {!p.collapsed && !p.knowledgeHub && (
        <div role="group" aria-label={t('navigation.sidebar.modeSwitch')} className="mx-2 mb-1 flex rounded-md bg-stone-200 p-0.5 text-xs">
          {(['chat', 'notes'] as const).map((m) => (
            <button
              key={m}
              type="button"
              data-mode={m}
              aria-pressed={p.mode === m}
              className={`flex-1 rounded px-2 py-1 ${p.mode === m ? 'bg-white shadow' : ''}`}
              onClick={() => p.onMode(m)}
            >
              {t(m === 'chat' ? 'navigation.sidebar.modeChat' : 'navigation.sidebar.modeNotes')}
            </button>
          ))}
        </div>
      )}
      {p.orgSwitcher}
      <div className="flex flex-col gap-0.5 px-2 py-1" data-nav-items="">
        {p.items.map((item) =>
          item.pages && !p.collapsed ? (
            <PagesGroup key={item.id} item={item} section={p.section} onGo={p.onGo} />
          ) : (
            <button
              key={item.id}
              type="button"
              data-nav={item.id}
              title={p.collapsed ? labelOf(item) : undefined}
              aria-label={nameOf(item)}
              aria-current={item.section !== null && item.section === p.section ? 'page' : undefined}
              aria-haspopup={item.opensMenu ? 'menu' : undefined}
              aria-expanded={item.opensMenu ? p.openMenu === item.id : undefined}
              onKeyDown={
                item.opensMenu
                  ? (e) => {
                      if (e.key !== 'ArrowDown' && e.key !== 'ArrowUp') return;
                      e.preventDefault();
                      p.onItem(item, e.key === 'ArrowDown' ? 'first' : 'last');
                    }
                  : undefined
              }
              className={`group flex items-center gap-2 rounded-md px-2 py-1.5 text-left text-sm hover:bg-gray-100 ${
                item.section !== null && item.section === p.section ? 'bg-stone-200' : ''
              }`}
              onClick={() => onItem(item)}
            >
              <NavIcon id={item.id} />
              <span className={`truncate transition-opacity ${p.collapsed ? 'opacity-0' : 'opacity-100'}`}>{labelOf(item)}</span>
              {item.shortcut && !p.collapsed && (
                <span className="ml-auto hidden gap-0.5 text-xs text-gray-400 group-hover:flex">
                  {item.shortcut.map((k) => (
                    <kbd key={k}>{k}</kbd>
                  ))}
                </span>
              )}
            </button>
          ),
        )}
      </div>
      <div className="min-h-0 flex-1 overflow-y-auto px-2">
        {!p.collapsed && (p.knowledgeHub ? <KnowledgeLanes /> : p.mode === 'notes' ? <NotesSidebarList /> : p.chatsList)}
      </div>
      {p.userMenu}
    </nav>
  );
}
