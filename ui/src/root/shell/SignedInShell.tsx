import { useCallback, useEffect, useMemo, useRef, useState, type ComponentProps, type ReactNode } from 'react';
import { useLocation, useNavigate, useNavigationType } from 'react-router-dom';
import { useAppState } from '../../state';
import { isFeatureOn } from '../../state';
import { countPendingImages } from '../../editor';
import { useLeavingNavigate } from '../../hubItems';
import { newNotes } from '../../knowledge';
import { countUnsentDrafts, sendUnsentDrafts } from '../../knowledge';
import { useApp, useAuth, useOrg, useSession } from '../../state';
import { getReachability, retryNow } from '../../state';
import type { Section } from '../../state';
import { ApprovalSlotContext, type ApprovalPlacement } from '../../approvals';
import { LocalActionDialog } from '../../approvals';
import { WriteApprovalDialog } from '../../approvals';
import { ChatSessionList, type OuterPaging } from '../../chats';
import { chatTitle } from '../../chats';
import { currentChatIdOf, useRefreshCounter } from '../../chats';
import { desktopChats } from '../../chats';
import { logger } from '../../core';
import { PendingInvitesProvider, usePendingInvites } from '../../organizations';
import { SettingsWindow, type SectionId } from '../../settings';
import { DragStrip } from './DragStrip';
import { EnvironmentBadge } from './EnvironmentBadge';
import { exitGuard } from '../../hubItems';
import { canGoBack, canGoForward, emptyHistory, historyShortcut, isMac, recordLocation, type History } from './history';
import { ImageModal } from './ImageModal';
import { modeOfPath, navItems, type Mode, type NavItemSpec } from './navItems';
import { NewMenu } from './NewMenu';
import { OrganizationSwitcher } from './OrganizationSwitcher';
import { switchOrganization } from './orgSwitch';
import { useDictationAvailable } from '../../dictation';
import { COLLAPSED_KEY, readFlag, Sidebar, writeFlag } from './Sidebar';
import { createSignOutFlow, type SignOutState } from './signOut';
import { ShownBoundary } from '../../widgets';
import { SignOutDialog } from './SignOutDialog';
import { UpdateBanner } from './UpdateBanner';
import { ChatsNotLoaded, ServiceNotice, useReachability } from './ServiceNotice';
import { UserMenu } from './UserMenu';
import { lazyView } from '../../widgets';

// The search and the settings windows are loaded the first time they open.
const SearchWindow = lazyView(() => import('../search/SearchWindow').then((m) => m.SearchWindow), 'overlay');

// The sidebar's list shows the session store's list, which the controller reads whole (no page limit)
// and keeps current with the realtime events: there is never a further page to fetch.
const STORE_PAGING: OuterPaging = { hasMore: false, loading: false, failed: false, loadMore: () => {} };

// What the store cannot hear of by itself, a realtime feed back after a drop or the window shown again,
// has the controller read the list afresh; the sidebar follows the store's publication.
function useSessionRereads(): void {
  const controller = useApp();
  const rereads = useRefreshCounter();
  useEffect(() => {
    if (rereads > 0) void controller.refreshSessions();
  }, [controller, rereads]);
}

function useBackForward() {
  const location = useLocation();
  const kind = useNavigationType();
  const [history, setHistory] = useState<History>(() => emptyHistory(location.key));
  useEffect(() => setHistory((h) => recordLocation(h, location.key, kind)), [location.key, kind]);
  return history;
}

// The switcher with the pending invitations, read inside their provider (which the layout holds).
function InvitedOrganizationSwitcher(props: Omit<ComponentProps<typeof OrganizationSwitcher>, 'invites'>) {
  return <OrganizationSwitcher {...props} invites={usePendingInvites()} />;
}

// The signed-in layout: drag strip, environment badge, sidebar, update banner and the content column,
// with the menus and windows above them.
export function SignedInShell({ section, children }: { section: Section; children: ReactNode }) {
  const navigate = useNavigate();
  const location = useLocation();
  const { state: auth, logout } = useAuth();
  const { state: orgs } = useOrg();
  const controller = useApp();
  const { registerSettingsNavigation } = useAppState();
  const dictation = useDictationAvailable();
  const knowledgeHub = isFeatureOn('KNOWLEDGE_HUB');
  const history = useBackForward();
  const { sessions } = useSession();
  const reach = useReachability();
  useSessionRereads();
  const organizationId = orgs.activeOrg?.id ?? null;

  const [collapsed, setCollapsed] = useState(() => readFlag(COLLAPSED_KEY, false));
  const [mode, setMode] = useState<Mode>('chat');
  const lastPath = useRef<Record<Mode, string | null>>({ chat: null, notes: null });
  const [newMenu, setNewMenu] = useState<{ anchor: DOMRect; opener: HTMLElement | null; focusAt: 'first' | 'last' } | null>(null);
  const [searchOpen, setSearchOpen] = useState(false);
  // The settings window: open with the section named by its opener (null: the one last shown); each
  // opening counts, so the window starts afresh.
  const [settings, setSettings] = useState<{ section: string | null; opening: number } | null>(null);
  const [lastSettingsSection, setLastSettingsSection] = useState<SectionId | null>(null);
  const [signOutState, setSignOutState] = useState<SignOutState>({ kind: 'idle' });
  const [noticeSlot, setNoticeSlot] = useState<HTMLElement | null>(null);
  const [cardSlot, setCardSlot] = useState<HTMLElement | null>(null);

  useEffect(() => {
    const next = modeOfPath(location.pathname, mode);
    lastPath.current[next] = location.pathname + location.search;
    if (next !== mode) setMode(next);
  }, [location.pathname, location.search, mode]);

  const openSettings = useCallback((section?: string | null) => setSettings((o) => ({ section: section ?? null, opening: (o?.opening ?? 0) + 1 })), []);
  const closeSettings = useCallback(() => setSettings(null), []);
  useEffect(() => {
    registerSettingsNavigation(openSettings);
    logger.info('[SETTINGS:REGISTER-NAV] Navigation controls registered with AppStateContext');
  }, [registerSettingsNavigation, openSettings]);

  const signOut = useMemo(
    () =>
      createSignOutFlow(
        { flushAll: exitGuard.flushAll, sendDrafts: sendUnsentDrafts, countDrafts: countUnsentDrafts, countImages: countPendingImages, logout },
        setSignOutState,
      ),
    [logout],
  );

  // Every move from here first releases the note or document open at the current place.
  const go = useLeavingNavigate();

  const back = useCallback(() => canGoBack(history) && go(-1), [history, go]);
  const forward = useCallback(() => canGoForward(history) && go(1), [history, go]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if ((e.metaKey || e.ctrlKey) && e.key === 'k') {
        e.preventDefault();
        if (orgs.activeOrg) setSearchOpen(true);
        return;
      }
      const move = historyShortcut(e, isMac());
      if (move === 'back' && canGoBack(history)) {
        e.preventDefault();
        go(-1);
      } else if (move === 'forward' && canGoForward(history)) {
        e.preventDefault();
        go(1);
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [history, go, orgs.activeOrg]);

  // An untouched new note already shown takes the focus instead of a second one opening.
  const newNote = () => {
    const address = newNotes.open();
    if (address) go(address);
  };
  const onItem = (item: NavItemSpec, target?: HTMLElement, focusAt: 'first' | 'last' = 'first') => {
    if (item.action === 'search') setSearchOpen(true);
    else if (item.action === 'new-menu')
      setNewMenu((shown) => (shown ? null : { anchor: target?.getBoundingClientRect() ?? new DOMRect(8, 100, 0, 0), opener: target ?? null, focusAt }));
    else if (item.action === 'new-note') newNote();
    else if (item.path) go(item.path);
  };
  const onMode = (next: Mode) => {
    if (next === 'chat') go(lastPath.current.chat ?? '/');
    else if (lastPath.current.notes === '/notes') go('/notes');
    else if (lastPath.current.notes) go(lastPath.current.notes);
    else newNote();
  };
  const toggle = () => {
    writeFlag(COLLAPSED_KEY, !collapsed);
    setCollapsed(!collapsed);
  };

  const items = navItems(mode, { dictation, knowledgeHub });
  const placement: ApprovalPlacement = {
    currentChatId: currentChatIdOf(location.pathname),
    chatTitleOf: (id) => chatTitle(sessions.find((s) => s.id === id)?.title),
    openChat: (id) => go(`/chat/${encodeURIComponent(id)}`),
    noticeSlot,
    cardSlot,
  };
  return (
    <PendingInvitesProvider>
      <div data-shell="main" className="flex h-screen overflow-hidden bg-white">
        <Sidebar
          section={section}
          collapsed={collapsed}
          onToggle={toggle}
          mode={mode}
          onMode={onMode}
          knowledgeHub={knowledgeHub}
          items={items}
          onItem={(item, focusAt) => onItem(item, document.querySelector<HTMLElement>(`[data-nav="${item.id}"]`) ?? undefined, focusAt)}
          openMenu={newMenu ? 'new' : null}
          onGo={(path) => go(path)}
          canBack={canGoBack(history)}
          canForward={canGoForward(history)}
          onBack={back}
          onForward={forward}
          orgSwitcher={
            <InvitedOrganizationSwitcher
              organizations={orgs.organizations}
              active={orgs.activeOrg}
              collapsed={collapsed}
              onChoose={(id) => void switchOrganization(id)}
              onOpenOrganizations={() => go('/organizations')}
              failed={orgs.error !== null}
              loading={orgs.loading}
              onRetry={() => void (getReachability().failed.includes('organizations') ? retryNow() : controller.initializeOrganizations(true))}
            />
          }
          userMenu={<UserMenu email={auth.user?.email ?? null} collapsed={collapsed} onSettings={() => openSettings(null)} onLogout={signOut.start} />}
          chatsList={
            // A list not read is marked as such, never shown as "no chats"; a list read before stays.
            (reach.failed.includes('chats') && sessions.length === 0) || (!orgs.activeOrg && reach.failed.includes('organizations')) ? (
              <ChatsNotLoaded />
            ) : (
              orgs.activeOrg && (
                <ChatSessionList
                  compact
                  showHeader={false}
                  showSearch={false}
                  platform={desktopChats}
                  organizationId={organizationId}
                  initialSessions={sessions}
                  paging={STORE_PAGING}
                  currentChatId={currentChatIdOf(location.pathname)}
                  onSelect={(id) => go(`/chat/${id}`)}
                  onNewChat={() => go('/')}
                />
              )
            )
          }
        />
        {/* The column starts under the drag strip, so the banner's buttons are never beneath it. The
            strip and the badge are fixed to the window's top edge; they belong to the window's banner
            with the update notice. */}
        <div className="flex min-w-0 flex-1 flex-col pt-7">
          <header data-window-banner="">
            <DragStrip />
            <EnvironmentBadge />
            <UpdateBanner />
            <ServiceNotice />
            <div ref={setNoticeSlot} data-approval-notices="" />
          </header>
          <main data-content="" className="min-h-0 flex-1 overflow-auto">
            <ShownBoundary area="route" resetKey={location.pathname} onBack={() => (window.history.length > 1 ? navigate(-1) : navigate('/'))}>
              <ApprovalSlotContext.Provider value={setCardSlot}>{children}</ApprovalSlotContext.Provider>
            </ShownBoundary>
          </main>
        </div>
      </div>
      {newMenu && (
        <ShownBoundary area="new-menu" overlay onBack={() => setNewMenu(null)}>
          <NewMenu anchor={newMenu.anchor} opener={newMenu.opener} focusAt={newMenu.focusAt} onGo={(path) => go(path)} onClose={() => setNewMenu(null)} />
        </ShownBoundary>
      )}
      {orgs.activeOrg && searchOpen && (
        <ShownBoundary area="search" overlay resetKey={searchOpen} onBack={() => setSearchOpen(false)}>
          <SearchWindow open={searchOpen} onClose={() => setSearchOpen(false)} />
        </ShownBoundary>
      )}
      <ShownBoundary area="write-approval" overlay>
        <WriteApprovalDialog organizationId={organizationId} placement={placement} />
      </ShownBoundary>
      <ShownBoundary area="local-action" overlay>
        <LocalActionDialog organizationId={organizationId} placement={placement} />
      </ShownBoundary>
      <ShownBoundary area="image" overlay>
        <ImageModal />
      </ShownBoundary>
      {settings && (
        <ShownBoundary area="settings" overlay onBack={closeSettings}>
          <SettingsWindow
            key={settings.opening}
            section={settings.section}
            lastSection={lastSettingsSection}
            onSection={setLastSettingsSection}
            onClose={closeSettings}
            onSignOut={signOut.start}
            signingOut={signOutState.kind !== 'idle'}
          />
        </ShownBoundary>
      )}
      <ShownBoundary area="sign-out" overlay resetKey={signOutState.kind}>
        <SignOutDialog state={signOutState} onStay={signOut.stay} onSignOut={() => void signOut.signOutAnyway()} />
      </ShownBoundary>
    </PendingInvitesProvider>
  );
}
