// The actions row of the page and the dock: View in Chat, download, copy link, delete, and the moves.
import { ChevronLeft, ChevronRight, Download, Link2, Maximize2, Minimize2, MessageSquare, MoreHorizontal, Trash2, X } from 'lucide-react';
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { toast } from 'sonner';
import { showErrorToast } from '../../state';
import { invoke, shownName } from '../../core';
import { logger } from '../../core';
import { t } from '../../i18n';
import { downloadDocumentWithToasts } from '../../files';
import { editorRegistry } from '../../hubItems';
import type { LoadedDocument } from './loaded';

// The link of a document: its page on the web platform, or the current address with it docked.
export function documentLink(webUrl: string, id: string, dock: { pathname: string; search: string } | null): string {
  const base = webUrl.replace(/\/+$/, '');
  if (!dock) return `${base}/documents/${id}`;
  const params = new URLSearchParams(dock.search);
  params.set('doc', id);
  return `${base}${dock.pathname}?${params.toString()}`;
}

export async function copyDocumentLink(id: string, dock: { pathname: string; search: string } | null): Promise<void> {
  try {
    const info = await invoke<{ webUrl?: string }>('environment_info');
    await navigator.clipboard.writeText(documentLink(info.webUrl ?? '', id, dock));
    toast.success(t('knowledge.document.linkCopied'));
  } catch (reason) {
    logger.warn('[DOCUMENTS] copy link failed', { error: String(reason) });
    showErrorToast(t('documentPage.copyLinkFailed'));
  }
}

function ActionButton({ label, action, onClick, children }: { label: string; action: string; onClick: () => void; children: ReactNode }) {
  return (
    <button
      type="button"
      data-action={action}
      aria-label={label}
      title={label}
      className="flex h-8 w-8 items-center justify-center rounded hover:bg-gray-100"
      onClick={onClick}
    >
      {children}
    </button>
  );
}

// A document's download: its editors save first, and a document whose latest edits could not be saved
// is not downloaded (the file would miss them).
export function downloadWhenSaved(id: string): Promise<void> {
  const saved = () =>
    editorRegistry.release(id).then(
      () => true,
      () => false,
    );
  return downloadDocumentWithToasts(id, saved);
}

// What the download offers: a file's original when it has one, any prose document as a PDF.
export function hasDownload(doc: Pick<LoadedDocument, 'fileType' | 'fileUrl'>): boolean {
  const fileType = (doc.fileType ?? '').toLowerCase();
  return fileType === 'pdf' || fileType === 'docx' ? doc.fileUrl !== null : true;
}

// Whether a key press steps to the previous or next document: an arrow without modifiers, outside
// any text field.
export function stepOfKey(event: Pick<KeyboardEvent, 'key' | 'altKey' | 'ctrlKey' | 'metaKey' | 'shiftKey' | 'target'>): -1 | 1 | null {
  if (event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return null;
  const target = event.target as HTMLElement | null;
  if (target && (target.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(target.tagName))) return null;
  if (event.key === 'ArrowLeft') return -1;
  if (event.key === 'ArrowRight') return 1;
  return null;
}

export interface DocumentActionsProps {
  doc: LoadedDocument | null;
  // The neighbours in the list the document was opened from, when there is one.
  previousId?: string | null;
  nextId?: string | null;
  onStep?: (id: string) => void;
  docked: boolean;
  onViewInChat: (sessionId: string) => void;
  onCopyLink: () => void;
  onDeleted: () => void;
  onMinimise?: () => void;
  onExpand?: () => void;
  onClose?: () => void;
}

export function DocumentActions(props: DocumentActionsProps) {
  const { doc } = props;
  const [confirming, setConfirming] = useState(false);
  const [deleteFailed, setDeleteFailed] = useState(false);
  const downloading = useRef(false);
  const latest = useRef(props);
  latest.current = props;

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const step = stepOfKey(event);
      const { previousId, nextId, onStep } = latest.current;
      const target = step === -1 ? previousId : step === 1 ? nextId : null;
      if (target && onStep) {
        event.preventDefault();
        onStep(target);
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  // One download at a time.
  const runDownload = async () => {
    if (!doc || downloading.current) return;
    downloading.current = true;
    try {
      await downloadWhenSaved(doc.id);
    } finally {
      downloading.current = false;
    }
  };
  const [menuOpen, setMenuOpen] = useState(false);
  const canDownload = doc !== null && hasDownload(doc);
  const remove = async () => {
    if (!doc) return;
    try {
      await editorRegistry.release(doc.id).catch(() => undefined);
      await invoke('documents_delete', { id: doc.id });
      setConfirming(false);
      props.onDeleted();
    } catch {
      setDeleteFailed(true);
    }
  };
  // In the dock these stand as separate buttons; on the page they sit in a menu.
  const menuItems = (
    <>
      {canDownload ? (
        <ActionButton label={t('knowledge.fileViewer.download')} action="download" onClick={() => void runDownload()}>
          <Download size={16} />
        </ActionButton>
      ) : null}
      {doc ? (
        <ActionButton label={t('knowledge.document.copyLink')} action="copy-link" onClick={props.onCopyLink}>
          <Link2 size={16} />
        </ActionButton>
      ) : null}
      {doc?.capabilities.canDelete ? (
        <ActionButton label={t('knowledge.document.deleteTooltip')} action="delete" onClick={() => setConfirming(true)}>
          <Trash2 size={16} />
        </ActionButton>
      ) : null}
    </>
  );
  return (
    <header data-document-actions="" className="flex items-center gap-1">
      {props.onStep ? (
        <>
          <ActionButton
            label={t('knowledge.document.previousDocument')}
            action="previous-document"
            onClick={() => props.previousId && props.onStep!(props.previousId)}
          >
            <ChevronLeft size={16} />
          </ActionButton>
          <ActionButton label={t('knowledge.document.nextDocument')} action="next-document" onClick={() => props.nextId && props.onStep!(props.nextId)}>
            <ChevronRight size={16} />
          </ActionButton>
        </>
      ) : null}
      <div className="flex-1" />
      {doc?.details.sourceSessionId ? (
        <ActionButton label={t('documentPage.viewInChat')} action="view-in-chat" onClick={() => props.onViewInChat(doc.details.sourceSessionId!)}>
          <MessageSquare size={16} />
        </ActionButton>
      ) : null}
      {props.docked ? (
        menuItems
      ) : doc ? (
        <div className="relative">
          <ActionButton label={t('knowledge.modal.moreActions')} action="more-actions" onClick={() => setMenuOpen((o) => !o)}>
            <MoreHorizontal size={16} />
          </ActionButton>
          {menuOpen ? (
            <div role="menu" className="absolute right-0 z-10 mt-1 flex rounded border bg-white p-1 shadow" onClick={() => setMenuOpen(false)}>
              {menuItems}
            </div>
          ) : null}
        </div>
      ) : null}
      {props.onMinimise ? (
        <ActionButton label={t('documentDock.minimise')} action="minimise" onClick={props.onMinimise}>
          <Minimize2 size={16} />
        </ActionButton>
      ) : null}
      {props.onExpand ? (
        <ActionButton label={t('knowledge.modal.expand')} action="expand" onClick={props.onExpand}>
          <Maximize2 size={16} />
        </ActionButton>
      ) : null}
      {props.onClose ? (
        <ActionButton label={t('knowledge.document.closeTooltip')} action="close-dock" onClick={props.onClose}>
          <X size={16} />
        </ActionButton>
      ) : null}
      {confirming && doc ? (
        <div role="alertdialog" aria-label={t('knowledge.document.deleteTitle')} className="fixed inset-0 z-50 flex items-center justify-center bg-black/30">
          <div className="w-96 rounded bg-white p-4 text-sm shadow">
            <p className="font-semibold">{t('knowledge.document.deleteTitle')}</p>
            <p className="mt-2">{t('knowledge.document.deleteConfirm', { title: shownName(doc.title) || t('knowledgeEditor.titlePlaceholder') })}</p>
            {deleteFailed ? <p className="mt-2 text-red-600">{t('documentPage.deleteFailed')}</p> : null}
            <div className="mt-4 flex justify-end gap-2">
              <button type="button" className="rounded border px-3 py-1" onClick={() => setConfirming(false)}>
                {t('knowledge.modal.cancel')}
              </button>
              <button type="button" data-action="confirm-delete" className="rounded bg-red-600 px-3 py-1 text-white" onClick={() => void remove()}>
                {t('knowledge.modal.confirmDelete')}
              </button>
            </div>
          </div>
        </div>
      ) : null}
    </header>
  );
}
