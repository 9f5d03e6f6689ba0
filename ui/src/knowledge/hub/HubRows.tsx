// The hub's cards and rows of chats, notes and documents, with their row menus.
import { FileText, MessageSquare, MoreHorizontal, StickyNote } from 'lucide-react';
import { useRef, useState, type ReactNode } from 'react';
import { getLocale, t } from '../../i18n';
import { DocumentCard } from '../DocumentCard';
import { Modal } from '../../widgets';
import type { HubItem, HubKind } from './items';
import { selectionKey } from './items';
import { useMenuPopup } from '../../widgets';

export const KIND_TEXT: Record<HubKind, string> = {
  chat: 'knowledgeHub.kindChat',
  note: 'knowledgeHub.kindNote',
  document: 'knowledgeHub.kindDocument',
};

export function KindIcon({ kind, className = 'h-4 w-4 shrink-0 text-gray-500' }: { kind: HubKind; className?: string }) {
  const Icon = kind === 'chat' ? MessageSquare : kind === 'note' ? StickyNote : FileText;
  return <Icon aria-hidden="true" className={className} />;
}

// Year, short month and day in the interface language (a document's record carries its last edit as
// its update date).
export function itemDate(item: HubItem): string {
  const date = new Date(item.updatedAt ?? '');
  if (Number.isNaN(date.getTime())) return '';
  return date.toLocaleDateString(getLocale(), { year: 'numeric', month: 'short', day: 'numeric' });
}

// The texts of a chat's or a note's rename and delete.
const MENU_TEXTS = {
  chat: {
    actions: 'navigation.chats.chatActions',
    rename: 'navigation.chats.renameChat',
    prompt: 'navigation.chats.renameModalTitle',
    confirmRename: 'navigation.chats.renameChat',
    delete: 'navigation.chats.delete',
    confirmTitle: 'navigation.chats.confirmDeleteTitle',
    confirmMessage: 'navigation.chats.confirmDeleteMessage',
    confirmDelete: 'navigation.chats.delete',
    cancel: 'navigation.chats.cancel',
  },
  note: {
    actions: 'notes.noteActions',
    rename: 'notes.renameNote',
    prompt: 'notes.renamePrompt',
    confirmRename: 'notes.confirmRename',
    delete: 'notes.deleteNote',
    confirmTitle: 'notes.confirmDeleteTitle',
    confirmMessage: 'notes.confirmDeleteMessage',
    confirmDelete: 'notes.confirmDelete',
    cancel: 'notes.cancel',
  },
} as const;

export interface RowMenuActions {
  // Answers false when the rename happens elsewhere (the open note's title field takes the focus).
  beginRename?: (item: HubItem) => boolean;
  rename: (item: HubItem, title: string) => void;
  remove: (item: HubItem) => void;
}

// Rename and delete of a chat or note row; opens upwards when fewer than 60 px remain below.
export function RowMenu({ item, actions }: { item: HubItem & { kind: 'chat' | 'note' }; actions: RowMenuActions }) {
  const texts = MENU_TEXTS[item.kind];
  const button = useRef<HTMLButtonElement>(null);
  const [open, setOpen] = useState<'down' | 'up' | null>(null);
  const menu = useMenuPopup(
    () => button.current,
    open !== null,
    () => setOpen(null),
  );
  const closeMenu = () => {
    setOpen(null);
    button.current?.focus({ preventScroll: true });
  };
  const [dialog, setDialog] = useState<'rename' | 'delete' | null>(null);
  const [title, setTitle] = useState(item.title);
  const toggle = () => {
    if (open) return setOpen(null);
    const rect = button.current?.getBoundingClientRect();
    setOpen(rect && window.innerHeight - rect.bottom < 60 ? 'up' : 'down');
  };
  const confirmRename = () => {
    const next = title.trim();
    setDialog(null);
    if (next !== '' && next !== item.title) actions.rename(item, next);
  };
  return (
    <div className="relative" data-row-menu={selectionKey(item)}>
      <button
        ref={button}
        type="button"
        aria-haspopup="menu"
        aria-expanded={open !== null}
        aria-label={t(texts.actions)}
        className="rounded p-1 hover:bg-gray-200"
        onClick={toggle}
        onKeyDown={(e) => {
          if (e.key !== 'ArrowDown' || open) return;
          e.preventDefault();
          toggle();
        }}
      >
        <MoreHorizontal aria-hidden="true" className="h-4 w-4" />
      </button>
      {open && (
        <div
          {...menu}
          data-open=""
          className={`absolute right-0 z-40 min-w-40 rounded-md border bg-white py-1 text-sm shadow-lg ${open === 'up' ? 'bottom-full mb-1' : 'top-full mt-1'}`}
        >
          <button
            type="button"
            role="menuitem"
            className="block w-full px-3 py-1.5 text-left hover:bg-gray-100"
            onClick={() => {
              closeMenu();
              if (actions.beginRename && !actions.beginRename(item)) return;
              setTitle(item.title);
              setDialog('rename');
            }}
          >
            {t(texts.rename)}
          </button>
          <button
            type="button"
            role="menuitem"
            className="block w-full px-3 py-1.5 text-left text-red-600 hover:bg-gray-100"
            onClick={() => (closeMenu(), setDialog('delete'))}
          >
            {t(texts.delete)}
          </button>
        </div>
      )}
      {dialog === 'rename' && (
        <Modal label={t(texts.rename)} onDismiss={() => setDialog(null)}>
          <p className="mb-3 text-sm">{t(texts.prompt)}</p>
          <input
            autoFocus
            aria-label={t(texts.prompt)}
            className="w-full rounded border px-2 py-1"
            value={title}
            onChange={(e) => setTitle(e.target.value)}
            onKeyDown={(e) => e.key === 'Enter' && confirmRename()}
          />
          <div className="mt-4 flex justify-end gap-2">
            <button type="button" className="rounded-md border px-3 py-1.5" onClick={() => setDialog(null)}>
              {t(texts.cancel)}
            </button>
            <button type="button" className="rounded-md bg-gray-900 px-3 py-1.5 text-white" onClick={confirmRename}>
              {t(texts.confirmRename)}
            </button>
          </div>
        </Modal>
      )}
      {dialog === 'delete' && (
        <Modal label={t(texts.confirmTitle)} onDismiss={() => setDialog(null)}>
          <h2 className="mb-2 font-semibold">{t(texts.confirmTitle)}</h2>
          <p className="mb-4 text-sm text-gray-600">{t(texts.confirmMessage).replace('%TITLE%', item.title)}</p>
          <div className="flex justify-end gap-2">
            <button type="button" className="rounded-md border px-3 py-1.5" onClick={() => setDialog(null)}>
              {t(texts.cancel)}
            </button>
            <button
              type="button"
              data-confirm-delete=""
              className="rounded-md bg-red-600 px-3 py-1.5 text-white"
              onClick={() => (setDialog(null), actions.remove(item))}
            >
              {t(texts.confirmDelete)}
            </button>
          </div>
        </Modal>
      )}
    </div>
  );
}

export interface ItemViewProps {
  item: HubItem;
  view: 'grid' | 'list';
  selectable: boolean;
  selected: boolean;
  onToggle: (item: HubItem, shift: boolean) => void;
  onOpen: (item: HubItem) => void;
  menu: ReactNode;
}

// One item of the hub. Each carries its id (data-item-id), the scroll memory's marker.
export function HubItemView({ item, view, selectable, selected, onToggle, onOpen, menu }: ItemViewProps) {
  const key = selectionKey(item);
  const checkbox = selectable ? (
    <input
      type="checkbox"
      data-select={key}
      aria-label={`${t(KIND_TEXT[item.kind])}: ${item.title}`}
      checked={selected}
      onChange={() => {}}
      onClick={(e) => onToggle(item, e.shiftKey)}
      className="h-4 w-4 shrink-0"
    />
  ) : null;
  if (view === 'list') {
    return (
      <div data-hub-item={key} data-item-id={item.id} className="flex items-center gap-2 rounded-md px-2 py-1.5 hover:bg-gray-50">
        {checkbox}
        <button type="button" data-open-item="" className="flex min-w-0 flex-1 items-center gap-2 text-left" onClick={() => onOpen(item)}>
          <span className="sr-only">{`${t(KIND_TEXT[item.kind])}: `}</span>
          <KindIcon kind={item.kind} />
          <span className="truncate">{item.title}</span>
          <span className="ml-auto shrink-0 text-xs text-gray-500">{itemDate(item)}</span>
        </button>
        {menu}
      </div>
    );
  }
  if (item.kind === 'document') {
    return (
      <div data-hub-item={key} data-item-id={item.id}>
        <DocumentCard doc={item.document} onOpen={() => onOpen(item)} menu={{ placement: 'card' }} bar={{ select: checkbox }} />
      </div>
    );
  }
  const excerpt = item.preview ?? '';
  return (
    <div data-hub-item={key} data-item-id={item.id} className="group relative flex aspect-square flex-col rounded-lg border bg-white p-2 hover:shadow">
      <div className="flex items-center gap-1">
        {checkbox}
        <span className="flex-1" />
        {menu}
      </div>
      {/* Named by what it shows (a person who names what they see reaches it), the kind read first. */}
      <button type="button" data-open-item="" className="flex min-h-0 flex-1 flex-col overflow-hidden text-left" onClick={() => onOpen(item)}>
        <span className="sr-only">{`${t(KIND_TEXT[item.kind])}: `}</span>
        {item.kind === 'note' && item.coverImageId && <span data-cover={item.coverImageId} className="mb-1 block h-16 w-full rounded bg-gray-100" />}
        <p className="line-clamp-6 min-h-0 flex-1 text-xs text-gray-600">{excerpt}</p>
        <div className="mt-1 flex items-center gap-1 text-sm">
          <KindIcon kind={item.kind} />
          <span className="truncate font-medium">{item.title}</span>
        </div>
        <p className="text-xs text-gray-500">{itemDate(item)}</p>
      </button>
    </div>
  );
}

// Three placeholder rows at the end of a list, fading out.
export function PlaceholderRows({ count = 3, view = 'list' }: { count?: number; view?: 'grid' | 'list' }) {
  const opacities = [1, 0.7, 0.4, 0.4, 0.4];
  return (
    <>
      {Array.from({ length: count }, (_, i) => (
        <div
          key={`placeholder-${i}`}
          data-placeholder-row=""
          aria-hidden="true"
          className={`animate-pulse rounded-md bg-gray-100 ${view === 'grid' ? 'aspect-square' : 'h-8'}`}
          style={{ opacity: opacities[i] }}
        />
      ))}
    </>
  );
}
