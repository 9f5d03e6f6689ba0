// The document dialog of the knowledge views with its privacy switch and actions, the share dialog
// and the edit dialog.
import { useEffect, useRef, useState } from 'react';
import { useNavigate } from 'react-router-dom';
import { toast } from 'sonner';
import { errorText, invoke } from '../core';
import { logger } from '../core';
import { cleanLongHtml, RichTextEditor } from '../editor';
import { downloadOriginalWithToasts } from '../files';
import { FileViewer } from '../files';
import { refreshSignedUrl } from '../files';
import { showErrorToast } from '../state';
import { t } from '../i18n';
import { knowledgeDocLink, writeClipboard } from './actions';
import { validateDocument } from './CreateDialogs';
import { ConfirmDelete, RenameDialog } from './DocumentMenu';
import { Modal } from '../widgets';
import { isFileDocument, isSharedForDisplay, SHARED_ROLES, type KnowledgeDoc } from './documents';
import { choiceDiffers, choiceOf, fetchShareablePeople, saveSharing, type ShareablePerson, type SharingChoice } from './sharing';
import { Dialog } from '../widgets';

const messageOf = (reason: unknown): string => (reason instanceof Error ? reason.message : typeof reason === 'string' ? reason : '');

// Content of any length is shown cleaned, rather than not at all.
function shownHtml(html: string): string {
  return cleanLongHtml(html, 'document');
}

const inTextField = (target: EventTarget | null) =>
  target instanceof HTMLElement && (target.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(target.tagName));

export interface DocumentDialogProps {
  doc: KnowledgeDoc;
  meId: string | null;
  // The list the arrows step through.
  list: readonly KnowledgeDoc[];
  onSelect: (doc: KnowledgeDoc) => void;
  onClose: () => void;
  onEdit: (doc: KnowledgeDoc) => void;
}

export function DocumentDialog({ doc, meId, list, onSelect, onClose, onEdit }: DocumentDialogProps) {
  const navigate = useNavigate();
  const file = isFileDocument(doc);
  const owner = meId !== null && doc.createdBy === meId;
  const [shown, setShown] = useState(isSharedForDisplay(doc));
  const [busy, setBusy] = useState(false);
  const [warnDrop, setWarnDrop] = useState(false);
  const [copied, setCopied] = useState(false);
  const [expanded, setExpanded] = useState(false);
  const [renaming, setRenaming] = useState(false);
  const [sharing, setSharing] = useState<ShareablePerson[] | null>(null);
  const [deleting, setDeleting] = useState(false);
  useEffect(() => setShown(isSharedForDisplay(doc)), [doc]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (sharing || renaming || deleting) return;
      if (inTextField(e.target)) return;
      const at = list.findIndex((d) => d.id === doc.id);
      if (e.key === 'ArrowLeft' && at > 0) onSelect(list[at - 1]);
      if (e.key === 'ArrowRight' && at >= 0 && at < list.length - 1) onSelect(list[at + 1]);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [doc.id, list, onSelect, onClose, sharing, renaming, deleting]);

  // Switching drops shares with named people, so a document that has any warns first.
  const togglePrivacy = async (confirmed = false) => {
    if (!confirmed && doc.sharedWithUsers.length > 0) return setWarnDrop(true);
    setWarnDrop(false);
    const previous = shown;
    const next = !previous;
    setBusy(true);
    setShown(next);
    try {
      await invoke('knowledge_update_sharing', { documentId: doc.id, sharedWithRoles: next ? [...SHARED_ROLES] : [], sharedWithUsers: [] });
      toast.success(next ? 'Document shared' : 'Document made private');
    } catch (reason) {
      logger.warn('[KB:PRIVACY] Update failed', { error: errorText(reason) });
      setShown(previous);
      showErrorToast(t('knowledge.visibilityUpdateFailed'));
    } finally {
      setBusy(false);
    }
  };

  // The saved file's name, else the title, in the success toast; a failure says the download failed.
  const download = () => downloadOriginalWithToasts(doc.id, doc.title);

  const copyLink = async () => {
    try {
      await writeClipboard(await knowledgeDocLink(doc.id));
      setCopied(true);
      setTimeout(() => setCopied(false), 2000);
    } catch (reason) {
      logger.error('[DOCUMENTS] copy link failed', { error: errorText(reason) });
      showErrorToast(`${t('knowledge.modal.copyLinkFailed')} ${errorText(reason)}`);
    }
  };

  const share = async () => {
    try {
      setSharing(await fetchShareablePeople(doc.id));
    } catch (reason) {
      logger.warn('[KB:SHARE] Shareable people unreadable', { error: errorText(reason) });
      showErrorToast('Failed to load shareable users');
    }
  };

  const button = 'rounded-md border px-2 py-1 text-sm';
  return (
    <div className="fixed inset-0 z-[9000] flex items-center justify-center bg-black/30" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <Dialog
        onClose={onClose}
        aria-label={doc.title}
        data-dialog="document"
        data-doc={doc.id}
        className={`flex max-h-[90vh] flex-col overflow-auto rounded-lg bg-white p-5 shadow-xl ${expanded ? 'h-[90vh] w-[95vw]' : 'w-[44rem] max-w-[95vw]'}`}
      >
        <header className="mb-3 flex flex-wrap items-center gap-2">
          <h2 className="mr-auto font-semibold">{doc.title || t('knowledgeHub.untitledDocument')}</h2>
          <span data-visibility={shown ? 'shared' : 'private'} className="rounded bg-gray-100 px-2 py-0.5 text-xs">
            {t(shown ? 'knowledge.privacy.shared' : 'knowledge.privacy.private')}
          </span>
          {!file &&
            (owner ? (
              <button
                type="button"
                role="switch"
                aria-checked={shown}
                aria-busy={busy}
                disabled={busy}
                data-privacy-switch
                className={button}
                onClick={() => void togglePrivacy()}
              >
                {t(shown ? 'knowledge.privacy.sharedAria' : 'knowledge.privacy.privateAria')}
              </button>
            ) : (
              <span className="text-xs text-gray-500" title={t('knowledge.document.ownerOnlyTooltip')}>
                {t('knowledge.document.ownerOnly')}
              </span>
            ))}
          {file && doc.originalFileUrl && (
            <button type="button" className={button} onClick={() => void download()}>
              {t('knowledge.fileViewer.download')}
            </button>
          )}
          {file ? (
            <button type="button" className={button} onClick={() => setRenaming(true)}>
              {t('knowledge.modal.rename')}
            </button>
          ) : (
            <button type="button" className={button} onClick={() => onEdit(doc)}>
              {t('knowledge.modal.edit')}
            </button>
          )}
          {doc.sourceSessionId && (
            <button type="button" className={button} onClick={() => (onClose(), navigate(`/chat/${doc.sourceSessionId}`))}>
              {t('knowledge.modal.viewInChat')}
            </button>
          )}
          <button type="button" className={button} onClick={() => void copyLink()}>
            {copied ? t('knowledge.modal.linkCopied') : t('knowledge.modal.copyLink')}
          </button>
          <button type="button" className={button} onClick={() => void share()}>
            {t('knowledge.modal.share')}
          </button>
          <button type="button" className={`${button} text-red-600`} onClick={() => setDeleting(true)}>
            {t('knowledge.modal.delete')}
          </button>
          <button type="button" className={button} onClick={() => setExpanded((v) => !v)}>
            {t(expanded ? 'knowledge.modal.collapse' : 'knowledge.modal.expand')}
          </button>
          <button type="button" className={button} aria-label={t('knowledge.modal.close')} onClick={onClose}>
            ×
          </button>
        </header>
        {warnDrop && (
          <div role="alert" data-drop-warning className="mb-3 rounded border border-amber-300 bg-amber-50 p-2 text-sm">
            <p>{t('knowledge.privacy.dropsNamedShares')}</p>
            <div className="mt-2 flex gap-2">
              <button type="button" className={button} onClick={() => setWarnDrop(false)}>
                {t('knowledge.modal.cancel')}
              </button>
              <button type="button" className={button} onClick={() => void togglePrivacy(true)}>
                {t('knowledge.modal.buttonSave')}
              </button>
            </div>
          </div>
        )}
        <div className="min-h-0 flex-1 overflow-auto">
          {file ? (
            <FileViewer
              key={doc.id}
              url={doc.originalFileUrl ?? null}
              type={doc.fileType ?? ''}
              name={doc.title}
              documentId={doc.id}
              refresh={refreshSignedUrl}
              download={doc.originalFileUrl ? download : null}
            />
          ) : (
            <div className="prose max-w-none [contain:content]" dangerouslySetInnerHTML={{ __html: shownHtml(doc.content) }} />
          )}
        </div>
        {doc.tags.length > 0 && (
          <ul className="mt-3 flex flex-wrap gap-1">
            {doc.tags.map((tag) => (
              <li key={tag} className="rounded bg-gray-100 px-2 py-0.5 text-xs">
                {tag}
              </li>
            ))}
          </ul>
        )}
      </Dialog>
      {renaming && (
        <RenameDialog
          title={doc.title}
          onClose={() => setRenaming(false)}
          onRename={async (title) => {
            setRenaming(false);
            try {
              await invoke('knowledge_update_document', { documentId: doc.id, title, content: null, tags: null, contentFormat: null });
              toast.success(t('knowledge.modal.renamed'));
            } catch {
              showErrorToast(t('knowledge.modal.renameFailed'));
            }
          }}
        />
      )}
      {sharing && <ShareDialog doc={doc} people={sharing} onClose={() => setSharing(null)} />}
      {deleting && (
        <ConfirmDelete
          title={doc.title}
          onCancel={() => setDeleting(false)}
          failureText={(reason) => messageOf(reason) || 'Failed to delete'}
          toastText="Failed to delete document"
          onConfirm={async () => {
            await invoke('knowledge_delete_document', { documentId: doc.id });
            toast.success('Document deleted successfully');
            setDeleting(false);
            onClose();
          }}
        />
      )}
    </div>
  );
}

// Texts of this dialog are fixed English.
export function ShareDialog({ doc, people, onClose }: { doc: KnowledgeDoc; people: readonly ShareablePerson[]; onClose: () => void }) {
  const initial = useRef<SharingChoice>(choiceOf(doc));
  const [choice, setChoice] = useState<SharingChoice>(initial.current);
  const [saving, setSaving] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const changed = choiceDiffers(choice, initial.current);
  const toggle = (id: string) => setChoice((c) => ({ ...c, users: c.users.includes(id) ? c.users.filter((u) => u !== id) : [...c.users, id] }));
  const save = async () => {
    setSaving(true);
    setFailure(null);
    try {
      await saveSharing(doc.id, choice);
      toast.success('Sharing updated successfully');
      onClose();
    } catch (reason) {
      setFailure(messageOf(reason) || 'Failed to save');
      showErrorToast(messageOf(reason) || 'Failed to update sharing');
    } finally {
      setSaving(false);
    }
  };
  const option = (shared: boolean, label: string, hint: string) => (
    <label className="flex items-start gap-2 rounded border p-2 text-sm">
      <input type="radio" name="visibility" checked={choice.shared === shared} onChange={() => setChoice((c) => ({ ...c, shared }))} />
      <span>
        <span className="block font-medium">{label}</span>
        <span className="text-gray-500">{hint}</span>
      </span>
    </label>
  );
  return (
    <Modal label="Share Document" onDismiss={onClose}>
      <div data-dialog="share" className="flex flex-col gap-3">
        <div>
          <h2 className="font-semibold">Share Document</h2>
          <p className="text-sm text-gray-500">{doc.title}</p>
        </div>
        <p className="text-sm font-medium">Who can see this?</p>
        {option(false, 'Private', 'Only you can access')}
        {option(true, 'Shared', 'Everyone in your organization')}
        {choice.shared && people.length > 0 && (
          <div>
            <p className="mb-1 text-sm font-medium">Also share with</p>
            <ul className="flex flex-col gap-1">
              {people.map((p) => (
                <li key={p.userId}>
                  <button
                    type="button"
                    aria-pressed={choice.users.includes(p.userId)}
                    data-person={p.userId}
                    className={`flex w-full justify-between rounded border px-2 py-1 text-sm ${choice.users.includes(p.userId) ? 'border-gray-900 bg-gray-100' : ''}`}
                    onClick={() => toggle(p.userId)}
                  >
                    <span>{p.email}</span>
                    <span className="text-gray-500">{p.role}</span>
                  </button>
                </li>
              ))}
            </ul>
          </div>
        )}
        {failure && (
          <p role="alert" className="text-sm text-red-600">
            {failure}
          </p>
        )}
        <div className="flex justify-end gap-2">
          <button type="button" className="rounded-md border px-3 py-1.5" onClick={onClose}>
            Cancel
          </button>
          <button
            type="button"
            data-share-save
            disabled={!changed || saving}
            className="rounded-md bg-gray-900 px-3 py-1.5 text-white disabled:opacity-50"
            onClick={() => void save()}
          >
            {saving ? 'Saving...' : 'Save'}
          </button>
        </div>
      </div>
    </Modal>
  );
}

// The edit dialog of prose documents. Its visibility choice is applied on save when it changed,
// keeping named people while the document stays shared.
export function EditDialog({ doc, onClose, onSaved }: { doc: KnowledgeDoc; onClose: () => void; onSaved: (doc: KnowledgeDoc) => void }) {
  const [title, setTitle] = useState(doc.title);
  // The stored text enters the editor cleaned (once: the editor keeps its own state), and the editor
  // hands out cleaned HTML.
  const [initialContent] = useState(() => shownHtml(doc.content));
  const [content, setContent] = useState(initialContent);
  const [tags, setTags] = useState<string[]>(doc.tags);
  const [shared, setShared] = useState(doc.sharedWithRoles.includes('member'));
  const [tagField, setTagField] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);

  const addTag = (value: string) => {
    const tag = value.trim();
    if (tag && !tags.includes(tag)) setTags((list) => [...list, tag]);
    setTagField(null);
  };

  const save = async () => {
    const invalid = validateDocument(title, content);
    if (invalid) return setFailure(invalid);
    setSaving(true);
    setFailure(null);
    try {
      await invoke('knowledge_update_document', { documentId: doc.id, title: title.trim(), content, tags, contentFormat: 'html' });
      let sharing = { sharedWithRoles: doc.sharedWithRoles, sharedWithUsers: doc.sharedWithUsers };
      if (shared !== doc.sharedWithRoles.includes('member')) {
        const choice = { shared, users: shared ? doc.sharedWithUsers : [] };
        await saveSharing(doc.id, choice);
        sharing = { sharedWithRoles: shared ? [...SHARED_ROLES] : [], sharedWithUsers: choice.users };
      }
      toast.success(t('knowledge.updateSuccess'));
      onSaved({ ...doc, title: title.trim(), content, tags, content_format: 'html', ...sharing, isShared: sharing.sharedWithRoles.length > 0 });
    } catch (reason) {
      showErrorToast(messageOf(reason) || t('knowledge.updateError'));
      setFailure(messageOf(reason) || 'Failed to save changes');
    } finally {
      setSaving(false);
    }
  };

  return (
    <Modal label={t('knowledge.editModalTitle')} onDismiss={saving ? undefined : onClose}>
      <form data-dialog="edit" onSubmit={(e) => (e.preventDefault(), void save())} className="flex flex-col gap-3">
        <h2 className="font-semibold">{t('knowledge.editModalTitle')}</h2>
        <label className="text-sm">
          {t('knowledge.titleLabel')}
          <input name="title" className="mt-1 w-full rounded border px-2 py-1" value={title} onChange={(e) => setTitle(e.target.value)} />
        </label>
        <div className="text-sm">
          <span id="edit-content-label">{t('knowledge.contentLabel')}</span>
          <div data-edit-content="" className="mt-1 max-h-[50vh] min-h-40 overflow-auto rounded border">
            <RichTextEditor kind="document" content={initialContent} editable={!saving} ariaLabel={t('knowledge.contentLabel')} onChange={setContent} />
          </div>
        </div>
        <fieldset className="flex gap-3 text-sm">
          <legend className="mb-1">{t('knowledge.visibilityLabel')}</legend>
          <label>
            <input type="radio" name="edit-visibility" checked={!shared} onChange={() => setShared(false)} /> {t('knowledge.sharePrivate')}
          </label>
          <label>
            <input type="radio" name="edit-visibility" checked={shared} onChange={() => setShared(true)} /> {t('knowledge.sharePublic')}
          </label>
        </fieldset>
        <div className="flex flex-wrap items-center gap-1 text-sm">
          <span className="mr-1">{t('knowledge.tagsLabel')}</span>
          {tags.map((tag) => (
            <span key={tag} className="flex items-center gap-1 rounded bg-gray-100 px-2 py-0.5 text-xs">
              {tag}
              <button type="button" aria-label={t('knowledge.modal.tagRemoveAria', { tag })} onClick={() => setTags((list) => list.filter((x) => x !== tag))}>
                ×
              </button>
            </span>
          ))}
          {tagField === null ? (
            <button type="button" className="rounded border px-2 py-0.5 text-xs" onClick={() => setTagField('')}>
              {t('knowledge.addTag')}
            </button>
          ) : (
            <input
              autoFocus
              className="rounded border px-1 text-xs"
              placeholder={t('knowledge.tagPlaceholder')}
              value={tagField}
              onChange={(e) => setTagField(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === 'Enter') {
                  e.preventDefault();
                  addTag(tagField);
                }
                if (e.key === 'Escape') {
                  e.stopPropagation();
                  setTagField(null);
                }
              }}
              onBlur={() => (tagField.trim() ? addTag(tagField) : setTagField(null))}
            />
          )}
        </div>
        {failure && (
          <p role="alert" className="text-sm text-red-600">
            {failure}
          </p>
        )}
        <div className="flex justify-end gap-2">
          <button type="button" disabled={saving} className="rounded-md border px-3 py-1.5" onClick={onClose}>
            {t('knowledge.cancelButton')}
          </button>
          <button type="submit" disabled={saving} className="rounded-md bg-gray-900 px-3 py-1.5 text-white">
            {saving ? t('knowledge.savingButton') : t('knowledge.saveChanges')}
          </button>
        </div>
      </form>
    </Modal>
  );
}
