// The document menu of cards and rows: rights asked lazily (one shared request), download, copy link,
// rename and delete.
import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { toast } from 'sonner';
import { errorText } from '../core';
import { logger } from '../core';
import { showErrorToast } from '../state';
import { t } from '../i18n';
import { Modal } from '../widgets';
import {
  deleteDocument,
  documentPageLink,
  downloadDocument,
  fetchRights,
  NO_RIGHTS,
  renameDocument,
  RightsRequest,
  writeClipboard,
  type Rights,
} from './actions';
import { useDocumentSidePanel } from './documentViews/useDocumentMoves';
import { isDownloadable, type KnowledgeDoc } from './documents';
import { useMenuPopup } from '../widgets';

export interface DocumentMenuProps {
  doc: KnowledgeDoc;
  // Without rights management the menu offers no rename or delete and opens at once.
  manageRights?: boolean;
  // Rows open the menu upwards when little room remains below.
  placement?: 'card' | 'row';
  download?: (doc: KnowledgeDoc) => Promise<unknown>;
}

export function DocumentMenu({ doc, manageRights = true, placement = 'card', download = downloadDocument }: DocumentMenuProps) {
  // The document may be open in the side panel beside the list at the same time.
  const sidePanel = useDocumentSidePanel();
  const inPanel = sidePanel.openId !== null && sidePanel.openId === doc.id.toLowerCase();
  const request = useMemo(
    () =>
      new RightsRequest(
        () => fetchRights(doc.id),
        (why) => logger.warn('[DOC-MENU] Rights unreadable', { why }),
      ),
    [doc.id],
  );
  const [open, setOpen] = useState(false);
  const [rights, setRights] = useState<Rights>(NO_RIGHTS);
  const [upwards, setUpwards] = useState(false);
  const [renaming, setRenaming] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const clicks = useRef(0);
  const downloading = useRef(false);
  const button = useRef<HTMLButtonElement>(null);
  const menu = useMenuPopup(
    () => button.current,
    open,
    () => setOpen(false),
  );
  // A chosen item closes the menu and gives the focus back to its button.
  const closeMenu = () => {
    setOpen(false);
    button.current?.focus({ preventScroll: true });
  };

  const prefetch = () => {
    if (manageRights) void request.prefetch();
  };

  const onClick = async () => {
    const mine = ++clicks.current;
    if (open) {
      setOpen(false);
      return;
    }
    const granted = manageRights ? await request.take() : NO_RIGHTS;
    // A later click made this opening obsolete.
    if (mine !== clicks.current) return;
    const rect = button.current?.getBoundingClientRect();
    setUpwards(placement === 'row' && !!rect && window.innerHeight - rect.bottom < 60);
    setRights(granted);
    setFailure(null);
    setOpen(true);
  };

  const onDownload = async () => {
    closeMenu();
    if (downloading.current) return;
    downloading.current = true;
    try {
      await download(doc);
    } catch (reason) {
      logger.error('[DOC-MENU] Download failed', { error: errorText(reason) });
    } finally {
      downloading.current = false;
    }
  };

  const onCopy = async () => {
    closeMenu();
    try {
      await writeClipboard(await documentPageLink(doc.id));
      toast.success(t('knowledge.modal.linkCopied'));
    } catch (reason) {
      logger.error('[DOCUMENTS] copy link failed', { error: errorText(reason) });
      showErrorToast(t('knowledge.modal.copyLinkFailed'));
    }
  };

  const onRename = () => {
    closeMenu();
    if (inPanel) sidePanel.focusTitle(sidePanel.openId!);
    else setRenaming(true);
  };

  return (
    <div className="relative" data-doc-menu={doc.id}>
      <button
        ref={button}
        type="button"
        aria-label={t('knowledge.modal.moreActions')}
        aria-haspopup="menu"
        aria-expanded={open}
        data-open={open || undefined}
        className="doc-menu-button rounded p-1 hover:bg-gray-100"
        onPointerEnter={prefetch}
        onFocus={prefetch}
        onClick={() => void onClick()}
        onKeyDown={(e) => {
          if (e.key !== 'ArrowDown' || open) return;
          e.preventDefault();
          void onClick();
        }}
      >
        ⋯
      </button>
      {open && (
        <div {...menu} className={`absolute right-0 z-50 min-w-40 rounded-md border bg-white py-1 shadow-lg ${upwards ? 'bottom-full mb-1' : 'top-full mt-1'}`}>
          {isDownloadable(doc) && <MenuItem label={t('knowledge.fileViewer.download')} onClick={() => void onDownload()} />}
          <MenuItem label={t('knowledge.modal.copyLink')} onClick={() => void onCopy()} />
          {rights.canEdit && <MenuItem label={t('knowledge.modal.rename')} onClick={onRename} />}
          {rights.canDelete && <MenuItem danger label={t('knowledge.modal.delete')} onClick={() => (closeMenu(), setConfirming(true))} />}
        </div>
      )}
      {failure && (
        <p role="alert" className="absolute right-0 top-full mt-1 whitespace-nowrap text-xs text-red-600">
          {failure}
        </p>
      )}
      {renaming && (
        <RenameDialog
          title={doc.title}
          onClose={() => setRenaming(false)}
          onRename={async (title) => {
            setRenaming(false);
            try {
              await renameDocument(doc.id, title);
            } catch {
              setFailure(t('knowledge.modal.renameFailed'));
            }
          }}
        />
      )}
      {confirming && (
        <ConfirmDelete
          title={doc.title}
          onCancel={() => setConfirming(false)}
          onConfirm={async () => {
            if (inPanel) await sidePanel.release(sidePanel.openId!);
            await deleteDocument(doc.id);
            if (inPanel) sidePanel.close();
            setConfirming(false);
          }}
        />
      )}
    </div>
  );
}

function MenuItem({ label, onClick, danger }: { label: string; onClick: () => void; danger?: boolean }) {
  return (
    <button
      type="button"
      role="menuitem"
      className={`block w-full px-3 py-1.5 text-left text-sm hover:bg-gray-100 ${danger ? 'text-red-600' : ''}`}
      onClick={onClick}
    >
      {label}
    </button>
  );
}

// Enter or the button confirms; an empty or unchanged title does nothing.
export function RenameDialog({ title, onRename, onClose }: { title: string; onRename: (title: string) => void; onClose: () => void }) {
  const [value, setValue] = useState(title);
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => field.current?.select(), []);
  const confirm = () => {
    const next = value.trim();
    if (next === '' || next === title) return onClose();
    onRename(next);
  };
  return (
    <Modal label={t('knowledge.modal.renameTitle')} onDismiss={onClose}>
      <h2 className="mb-3 font-semibold">{t('knowledge.modal.renameTitle')}</h2>
      <input
        ref={field}
        aria-label={t('knowledge.modal.renameTitle')}
        className="w-full rounded border px-2 py-1"
        value={value}
        onChange={(e) => setValue(e.target.value)}
        onKeyDown={(e: KeyboardEvent) => e.key === 'Enter' && confirm()}
      />
      <div className="mt-4 flex justify-end gap-2">
        <button type="button" className="rounded-md border px-3 py-1.5" onClick={onClose}>
          {t('knowledge.modal.cancel')}
        </button>
        <button type="button" className="rounded-md bg-gray-900 px-3 py-1.5 text-white" onClick={confirm}>
          {t('knowledge.modal.rename')}
        </button>
      </div>
    </Modal>
  );
}

// A failure keeps the dialog open with the failure text; it cannot be dismissed while deleting.
export function ConfirmDelete({
  title,
  onConfirm,
  onCancel,
  failureText = () => t('knowledge.document.deleteError'),
  toastText = t('knowledge.document.deleteError'),
}: {
  title: string;
  onConfirm: () => Promise<void>;
  onCancel: () => void;
  // The text the confirmation shows for a failure, and the error toast's.
  failureText?: (reason: unknown) => string;
  toastText?: string;
}) {
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const name = title || t('knowledgeHub.untitledDocument');
  return (
    <Modal label={t('knowledge.modal.deleteConfirmTitle')} onDismiss={busy ? undefined : onCancel}>
      <h2 className="mb-2 font-semibold">{t('knowledge.modal.deleteConfirmTitle')}</h2>
      <p className="mb-4 text-sm text-gray-600">{t('knowledge.document.deleteConfirm', { title: name })}</p>
      {failure && (
        <p role="alert" className="mb-3 text-sm text-red-600">
          {failure}
        </p>
      )}
      <div className="flex justify-end gap-2">
        <button type="button" disabled={busy} className="rounded-md border px-3 py-1.5" onClick={onCancel}>
          {t('knowledge.modal.cancel')}
        </button>
        <button
          type="button"
          disabled={busy}
          className="rounded-md bg-red-600 px-3 py-1.5 text-white"
          onClick={async () => {
            setBusy(true);
            setFailure(null);
            try {
              await onConfirm();
            } catch (reason) {
              setFailure(failureText(reason));
              showErrorToast(toastText);
              logger.warn('[DOC-MENU] Delete failed', { error: errorText(reason) });
              setBusy(false);
            }
          }}
        >
          {busy ? t('knowledge.document.deleting') : t('knowledge.modal.confirmDelete')}
        </button>
      </div>
    </Modal>
  );
}
