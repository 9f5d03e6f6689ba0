// The dialogs that add documents: a new prose document, and uploaded PDF and Word files.
import { useEffect, useRef, useState } from 'react';
import { toast } from 'sonner';
import { errorText, invoke } from '../core';
import { listenFileDrop } from '../core';
import { logger } from '../core';
import { showErrorToast } from '../state';
import { t } from '../i18n';
import { Modal } from '../widgets';
import { getAuthState } from '../state';
import { findInOwnDocuments, newItem, refusal, sendAll, typeOfPath, withAgain, type UploadItem } from './upload';
import { shownFileName } from '../core';

// The validation both the new-document and the edit dialog apply; null when the values may be saved.
export function validateDocument(title: string, content: string): string | null {
  if (title.trim() === '') return t('knowledge.titleRequired');
  if (content.replace(/<[^>]*>/g, '').trim() === '') return t('knowledge.contentRequired');
  return null;
}

export function NewDocumentDialog({
  organizationSelected,
  onClose,
  onCreated,
}: {
  // The page's selection of its organisation for the knowledge state, waited for before the create.
  organizationSelected: () => Promise<void>;
  onClose: () => void;
  onCreated: () => void | Promise<void>;
}) {
  const [title, setTitle] = useState('');
  const [content, setContent] = useState('');
  const [saving, setSaving] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const submit = async () => {
    const invalid = validateDocument(title, content);
    if (invalid) return setFailure(invalid);
    setSaving(true);
    setFailure(null);
    try {
      await organizationSelected();
      await invoke('knowledge_upload', { title: title.trim(), content, tags: [], sourceSessionId: null });
      await onCreated();
      toast.success(t('knowledge.createModal.success'));
      onClose();
    } catch (reason) {
      const text = (reason instanceof Error ? reason.message : typeof reason === 'string' ? reason : '') || t('knowledge.createModal.error');
      setFailure(text);
      showErrorToast(text);
    } finally {
      setSaving(false);
    }
  };
  return (
    <Modal label={t('knowledge.modalTitle')} onDismiss={saving ? undefined : onClose}>
      <form data-dialog="new-document" onSubmit={(e) => (e.preventDefault(), void submit())} className="flex flex-col gap-3">
        <h2 className="font-semibold">{t('knowledge.modalTitle')}</h2>
        <label className="text-sm">
          {t('knowledge.titleLabel')}
          <input
            name="title"
            className="mt-1 w-full rounded border px-2 py-1"
            value={title}
            placeholder={t('knowledge.titlePlaceholder')}
            onChange={(e) => setTitle(e.target.value)}
          />
        </label>
        <label className="text-sm">
          {t('knowledge.contentLabel')}
          <textarea
            name="content"
            rows={8}
            className="mt-1 w-full rounded border px-2 py-1"
            value={content}
            placeholder={t('knowledge.contentPlaceholder')}
            onChange={(e) => setContent(e.target.value)}
          />
        </label>
        {failure && (
          <p role="alert" className="text-sm text-red-600">
            {failure}
          </p>
        )}
        <div className="flex justify-end gap-2">
          <button type="button" disabled={saving} className="rounded-md border px-3 py-1.5" onClick={onClose}>
            {t('knowledge.createModal.cancelButton')}
          </button>
          <button type="submit" disabled={saving} className="rounded-md bg-gray-900 px-3 py-1.5 text-white">
            {saving ? t('knowledge.createModal.creatingButton') : t('knowledge.createModal.createButton')}
          </button>
        </div>
      </form>
    </Modal>
  );
}

function statusLine(item: UploadItem): string {
  if (item.status === 'uploading') return `${t('knowledge.upload.uploading')} ${Math.round(item.progress)}%`;
  if (item.status === 'processing') return t('knowledge.upload.processing');
  if (item.status === 'completed') return t('knowledge.upload.completed');
  if (item.status === 'error') return item.error ?? t('knowledge.upload.uploadFailed');
  return '';
}

async function readPaths(paths: readonly string[]): Promise<File[]> {
  const files: File[] = [];
  for (const path of paths) {
    const answer = await invoke<number[] | ArrayBuffer | Uint8Array>('plugin:fs|read_file', { path });
    const bytes = answer instanceof Uint8Array ? answer : new Uint8Array(answer as ArrayLike<number>);
    files.push(new File([bytes as BlobPart], path.split('/').pop() ?? path, { type: typeOfPath(path) }));
  }
  return files;
}

const findOwnUpload = findInOwnDocuments(() => getAuthState().user?.id ?? null);

export function UploadDialog({
  organizationId,
  onClose,
  onUploaded,
}: {
  organizationId: string | null;
  onClose: () => void;
  // The first uploaded document's id, for the caller to open when it is already listed.
  onUploaded?: (firstId: string | null) => void;
}) {
  const [items, setItems] = useState<UploadItem[]>([]);
  const [uploading, setUploading] = useState(false);
  const picker = useRef<HTMLInputElement>(null);

  const add = (files: readonly File[]) => {
    const accepted: UploadItem[] = [];
    for (const file of files) {
      const reason = refusal(file);
      if (reason) showErrorToast(`${file.name}: ${reason}`);
      else accepted.push(newItem(file));
    }
    // A file added again whose upload was not confirmed takes that item's place, so it is looked for first.
    if (accepted.length) setItems((list) => withAgain(list, accepted));
  };

  // Paths dropped anywhere on the window while the dialog is open.
  useEffect(
    () =>
      listenFileDrop({
        onDrop: (paths) =>
          void readPaths(paths).then(add, (reason) => {
            logger.error('[KB:UPLOAD] Reading dropped files failed', { error: errorText(reason) });
            showErrorToast('Failed to read files');
          }),
      }),
    // Registered once: `add` only uses state setters, which never change.
    [],
  );

  const update = (id: string, patch: Partial<UploadItem>) => setItems((list) => list.map((i) => (i.id === id ? { ...i, ...patch } : i)));

  const upload = async () => {
    if (!organizationId) return;
    setUploading(true);
    try {
      const { uploaded, failed } = await sendAll(items, organizationId, update, undefined, findOwnUpload);
      if (failed === 0 && uploaded.length > 0) {
        setItems([]);
        toast.success(t('knowledge.upload.uploadSuccess'));
        onClose();
        onUploaded?.(uploaded[0] ?? null);
      }
    } finally {
      setUploading(false);
    }
  };

  const pending = items.some((i) => i.status === 'pending');
  return (
    <Modal label={t('knowledge.upload.title')} onDismiss={uploading ? undefined : onClose}>
      <div data-dialog="upload" className="flex flex-col gap-3">
        <h2 className="font-semibold">{t('knowledge.upload.title')}</h2>
        <div
          data-drop-area
          className="rounded-lg border-2 border-dashed p-6 text-center text-sm text-gray-600"
          onDragOver={(e) => e.preventDefault()}
          onDrop={(e) => {
            e.preventDefault();
            add(Array.from(e.dataTransfer.files));
          }}
        >
          <p>{t('knowledge.upload.dragDropText')}</p>
          <p>{t('knowledge.upload.orText')}</p>
          <button type="button" className="mt-2 rounded-md border px-3 py-1.5" onClick={() => picker.current?.click()}>
            {t('knowledge.upload.selectFilesButton')}
          </button>
          <input
            ref={picker}
            type="file"
            multiple
            accept=".pdf,.docx"
            hidden
            data-file-picker
            onChange={(e) => {
              add(Array.from(e.target.files ?? []));
              e.target.value = '';
            }}
          />
          <p className="mt-2 text-xs">
            {t('knowledge.upload.fileTypeHint')} · {t('knowledge.upload.fileSizeHint')}
          </p>
        </div>
        <ul className="flex flex-col gap-1">
          {items.map((item) => (
            <li key={item.id} data-upload-item={item.status} className="flex items-center gap-2 text-sm">
              <span className="min-w-16 truncate">{shownFileName(item.file.name)}</span>
              <span className={`ml-auto text-xs ${item.status === 'error' ? 'text-red-600' : 'text-gray-500'}`}>{statusLine(item)}</span>
              {item.status === 'error' && item.unconfirmed && !uploading && (
                <button
                  type="button"
                  data-upload-retry
                  className="shrink-0 whitespace-nowrap text-xs underline"
                  onClick={() => update(item.id, { status: 'pending', error: undefined })}
                >
                  {t('common.retry')}
                </button>
              )}
              {(item.status === 'error' || item.status === 'pending') && !uploading && (
                <button
                  type="button"
                  aria-label={t('knowledge.upload.removeFileLabel')}
                  onClick={() => setItems((list) => list.filter((i) => i.id !== item.id))}
                >
                  ×
                </button>
              )}
            </li>
          ))}
        </ul>
        <div className="flex justify-end gap-2">
          <button type="button" disabled={uploading} className="rounded-md border px-3 py-1.5" onClick={onClose}>
            {t('knowledge.upload.cancelButton')}
          </button>
          <button
            type="button"
            disabled={uploading || !pending}
            className="rounded-md bg-gray-900 px-3 py-1.5 text-white disabled:opacity-50"
            onClick={() => void upload()}
          >
            {t('knowledge.upload.uploadButton')}
          </button>
        </div>
      </div>
    </Modal>
  );
}
