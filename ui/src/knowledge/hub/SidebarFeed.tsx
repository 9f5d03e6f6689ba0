// The sidebar feed: the hub's lanes for the knowledge focus (or the list override), merged, revealed
// 20 at a time and grouped by day, with the focus choices above it. Its documents come from a light
// reader of its own, so the hub's search never filters the sidebar.
import { ChevronDown, ChevronRight, FileText, LayoutList, MessageSquare, StickyNote } from 'lucide-react';
import { useEffect, useMemo, useRef } from 'react';
import { useLocation, useNavigate } from 'react-router-dom';
import { retryNow, useOrg, useReachability } from '../../state';
import { dayGroupOf, DAY_GROUPS, type DayGroup } from '../../i18n';
import { currentChatIdOf } from '../../chats';
import { t } from '../../i18n';
import { dockedItem, openItemDestination, pageItem } from '../../hubItems';
import { useNotes } from '../notes/NotesProvider';
import { lanesOfFocus, type LaneKey } from './filters';
import { KindIcon, PlaceholderRows, RowMenu } from './HubRows';
import { selectionKey, type HubItem } from './items';
import { useChatsLane, useDocumentLanes, useLightDocuments, useNotesLane, type HubLane } from './lanes';
import { chooseFocus, chooseListFocus, focusChoicesOpen, listOverride, sidebarFocus, useChoice, type Focus } from './prefs';
import { canObserve, useMerged, useNearEnd, useReveal } from './useMerged';
import { editorRegistry } from '../../hubItems';
import { releaseDockedNote } from './leave';
import { useRovingRows } from './rovingFocus';
import { useRowActions } from './rowActions';

const dateOfItem = (item: HubItem) => item.updatedAt;
const FOCI: readonly Focus[] = ['all', 'chats', 'notes', 'documents'];
export const FOCUS_TEXT: Record<Focus, string> = {
  all: 'navigation.sidebar.focusAll',
  chats: 'navigation.sidebar.focusChats',
  notes: 'navigation.sidebar.focusNotes',
  documents: 'navigation.sidebar.focusDocuments',
};
const FOCUS_ICON = { all: LayoutList, chats: MessageSquare, notes: StickyNote, documents: FileText } as const;
const GROUP_TEXT: Record<DayGroup, string> = {
  groupToday: 'navigation.chats.groupToday',
  groupYesterday: 'navigation.chats.groupYesterday',
  groupPreviousWeek: 'navigation.chats.groupPreviousWeek',
  groupOlder: 'navigation.chats.groupOlder',
};

// The focus choices below the sidebar's knowledge item; choosing one opens the hub's address for it.
function FocusChoices() {
  const navigate = useNavigate();
  const focus = useChoice(sidebarFocus);
  const open = useChoice(focusChoicesOpen) === 'true';
  return (
    <div data-focus-choices="" className="mb-1">
      <button
        type="button"
        data-action="focus-choices"
        aria-expanded={open}
        className="flex w-full items-center gap-1 px-1 py-0.5 text-xs text-gray-500 hover:text-gray-800"
        onClick={() => focusChoicesOpen.set(open ? 'false' : 'true')}
      >
        {open ? <ChevronDown aria-hidden="true" className="h-3 w-3" /> : <ChevronRight aria-hidden="true" className="h-3 w-3" />}
        {t('navigation.sidebar.focusChoices')}
        <span className="ml-auto">{t(FOCUS_TEXT[focus])}</span>
      </button>
      {open && (
        <div role="group" aria-label={t('navigation.sidebar.focus')} className="flex flex-col">
          {FOCI.map((f) => (
            <button
              key={f}
              type="button"
              data-focus={f}
              aria-pressed={focus === f}
              className={`rounded-md px-2 py-1 text-left text-sm hover:bg-gray-100 ${focus === f ? 'bg-stone-200' : ''}`}
              onClick={() => navigate(chooseFocus(f))}
            >
              {t(FOCUS_TEXT[f])}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

export function KnowledgeLanes() {
  const { state: orgs } = useOrg();
  const organizationId = orgs.activeOrg?.id ?? null;
  const navigate = useNavigate();
  const location = useLocation();
  const focus = useChoice(sidebarFocus);
  const override = useChoice(listOverride);
  const shownFocus: Focus = override === 'none' ? focus : override;
  const notes = useNotes();

  const chats = useChatsLane(organizationId, '');
  const notesLane = useNotesLane('');
  const documents = useLightDocuments(organizationId);
  const [mine, shared] = useDocumentLanes(documents);
  const byKey = useMemo<Record<LaneKey, HubLane>>(
    () => ({ chats: chats.lane, notes: notesLane, myDocuments: mine, sharedDocuments: shared }),
    [chats.lane, notesLane, mine, shared],
  );
  const lanes = useMemo(() => lanesOfFocus(shownFocus).map((k) => byKey[k]), [shownFocus, byKey]);
  const [count, revealMore] = useReveal(`${organizationId}:${shownFocus}`);
  const { shown, hasMore } = useMerged(lanes, count, dateOfItem);
  const reach = useReachability();
  // Without an organisation because the service could not be reached, the feed is not empty: it is
  // not loaded.
  const failed = lanes.some((l) => l.failed) || (!organizationId && reach.failed.length > 0);

  // Failed lanes are tried again when the window comes back: focus, online, visible.
  const retry = useRef(() => {});
  retry.current = () => {
    if (chats.lane.failed) void chats.reread();
    if (documents.failed.mine || documents.failed.shared) documents.retry();
    if (notesLane.failed) void notes.reload();
  };
  // And when the service answers again.
  const serviceBack = reach.failed.length === 0;
  useEffect(() => {
    if (serviceBack) retry.current();
  }, [serviceBack]);
  useEffect(() => {
    const again = () => document.visibilityState !== 'hidden' && retry.current();
    window.addEventListener('focus', again);
    window.addEventListener('online', again);
    document.addEventListener('visibilitychange', again);
    return () => {
      window.removeEventListener('focus', again);
      window.removeEventListener('online', again);
      document.removeEventListener('visibilitychange', again);
    };
  }, []);

  const openChat = currentChatIdOf(location.pathname);
  const openItem = dockedItem(location.search) ?? pageItem(location.pathname);
  const isOpen = (item: HubItem) => (item.kind === 'chat' ? openChat === item.id : openItem !== null && openItem.id === item.id && openItem.kind === item.kind);

  // A note open in the side panel is closed through its close guard before the feed opens another item.
  const open = async (item: HubItem) => {
    const to =
      item.kind === 'chat'
        ? { to: `/chat/${item.id}`, replace: false }
        : // From the feed, notes and documents open in the side panel.
          openItemDestination(item.kind === 'note' ? 'note' : 'document', item.id, 'minimised', location.pathname, location.search);
    if (!(await releaseDockedNote(editorRegistry, location.search, item.kind === 'note' ? item.id : undefined))) return;
    navigate(to.to, { replace: to.replace });
  };
  // Deleting the open chat leaves for the start page, the open note for the notes.
  const { actions: rowActions, error: rowError } = useRowActions(chats, (item) => {
    if (!isOpen(item)) return;
    if (item.kind === 'chat') navigate('/', { replace: true });
    else if (item.kind === 'note') navigate('/notes', { replace: true });
  });

  // The sidebar's list area scrolls; against the window the observer sees it clipped by that area.
  const windowRoot = useRef<HTMLElement>(null);
  const sentinel = useRef<HTMLDivElement>(null);
  useNearEnd(sentinel, windowRoot, hasMore && shown.length > 0, revealMore);

  const groups = useMemo(() => {
    const now = new Date();
    const by = new Map<DayGroup, HubItem[]>(DAY_GROUPS.map((g) => [g, []]));
    for (const item of shown) by.get(dayGroupOf(item.updatedAt ?? undefined, now))!.push(item);
    return DAY_GROUPS.map((group) => ({ group, items: by.get(group)! })).filter((g) => g.items.length > 0);
  }, [shown]);
  const loading = lanes.some((l) => l.isLoading);
  const nothingLoaded = shown.length === 0 && loading;
  const rows = useRef<HTMLDivElement>(null);
  const roving = useRovingRows(rows);

  return (
    <div data-knowledge-lanes={shownFocus} data-lanes-loading={loading ? '' : undefined} className="flex flex-col">
      <FocusChoices />
      <div role="group" aria-label={t('navigation.sidebar.listFocus')} className="mb-1 flex gap-1">
        {FOCI.map((f) => {
          const Icon = FOCUS_ICON[f];
          return (
            <button
              key={f}
              type="button"
              data-list-focus={f}
              aria-pressed={shownFocus === f}
              aria-label={t(FOCUS_TEXT[f])}
              title={t(FOCUS_TEXT[f])}
              className={`flex-1 rounded p-1 hover:bg-gray-200 ${shownFocus === f ? 'bg-stone-200' : ''}`}
              onClick={() => chooseListFocus(f)}
            >
              <Icon aria-hidden="true" className="mx-auto h-4 w-4" />
            </button>
          );
        })}
      </div>
      {failed && (
        <div role="alert" className="px-1 text-xs text-red-700">
          <p data-load-failed="">{t('knowledgeHub.loadFailed')}</p>
          <button
            type="button"
            data-action="feed-retry"
            className="font-medium text-[#b45309] hover:underline"
            onClick={() => {
              retry.current();
              void retryNow();
            }}
          >
            {t('common.retry')}
          </button>
        </div>
      )}
      {failed && shown.length === 0 ? null : nothingLoaded ? (
        <PlaceholderRows count={5} />
      ) : shown.length === 0 && !hasMore ? (
        <p data-empty="" className="px-1 py-2 text-xs text-gray-500">
          {t('knowledgeHub.empty')}
        </p>
      ) : (
        <div ref={rows} onFocus={roving.onFocus} onKeyDown={roving.onKeyDown} data-feed-rows="">
          {groups.map(({ group, items }) => (
            <section key={group} data-feed-group={group} className="mb-2">
              <h3 className="px-1 pt-1 text-xs font-medium text-gray-500">{t(GROUP_TEXT[group])}</h3>
              {items.map((item) => (
                <div
                  key={selectionKey(item)}
                  data-feed-item={selectionKey(item)}
                  data-item-id={item.id}
                  aria-current={isOpen(item) ? 'true' : undefined}
                  className={`group flex items-center gap-1 rounded-md pr-1 hover:bg-gray-100 ${isOpen(item) ? 'bg-stone-200' : ''}`}
                >
                  <button
                    type="button"
                    data-feed-open=""
                    className="flex min-w-0 flex-1 items-center gap-2 px-1 py-1 text-left text-sm"
                    onClick={() => void open(item)}
                  >
                    <KindIcon kind={item.kind} className="h-3.5 w-3.5 shrink-0 text-gray-500" />
                    <span className="truncate">{item.title}</span>
                  </button>
                  {item.kind !== 'document' && (
                    <div className="opacity-0 focus-within:opacity-100 group-hover:opacity-100">
                      <RowMenu item={item} actions={rowActions} />
                    </div>
                  )}
                </div>
              ))}
            </section>
          ))}
        </div>
      )}
      {hasMore && shown.length > 0 && <PlaceholderRows />}
      {rowError && (
        <p role="alert" data-row-error="" className="px-1 text-xs text-red-700">
          {rowError}
        </p>
      )}
      <div ref={sentinel} className="h-px" />
      {hasMore && !canObserve() && (
        <button type="button" className="mx-auto my-2 block rounded-md border px-2 py-1 text-xs" onClick={revealMore}>
          {t('knowledgeHub.loadMore')}
        </button>
      )}
    </div>
  );
}
