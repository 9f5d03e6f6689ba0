import { FileText } from 'lucide-react';
import { useCallback, useEffect, useRef, useState, type DragEvent, type FormEvent, type KeyboardEvent } from 'react';
import { errorText } from '../../core';
import { listenFileDrop, type DropPosition } from '../../core';
import { logger } from '../../core';
import { t as defaultT } from '../../i18n';
import { refusalText } from '../../files';
import { addFiles, FILE_PICKER_ACCEPT } from '../../files';
import { fromBrowserEntry, readDropEntries, type WalkEntry } from '../../files';
import { useFileRefs } from '../../files';
import { readOsDrop } from '../../files';
import { DESKTOP, type PlatformAdapter } from '../../files';
import { PreviewPanel, typePill } from '../../files';
import { SidePanelLayout } from '../../files';
import { buildBlocks, handOffNewSession } from './newChatFlow';
import type { ContentBlock } from './pendingContent';
import { shownFileName } from '../../core';
import { useMenuButton } from '../../widgets';

// The new-chat view ("/"): a greeting, one input and the files the person adds. Sending creates the
// session, ties the dropped files to it, hands the first message to the chat view and opens it.

type Translate = (key: string, values?: Record<string, string | number>) => string;
type DragDropSetup = (handlers: Parameters<typeof listenFileDrop>[0]) => () => void;

export interface NewChatViewProps {
  platform?: PlatformAdapter;
  // The active organisation; none shows the loading skeleton.
  organizationId?: string | null;
  onSessionCreated?: (sessionId: string, blocks: ContentBlock[]) => void;
  onError?: (message: string) => void;
  t?: Translate;
  dragDrop?: DragDropSetup;
  autoFocus?: boolean;
  greeting?: string;
  placeholder?: string;
  onOpenKnowledge?: (kind: 'notes' | 'documents') => void;
  surface?: 'web' | 'desktop';
  panelRise?: boolean;
  // Moves to another route; the hash router follows a changed hash.
  navigate?: (path: string) => void;
  // Refreshes the chats list through the application controller.
  refreshSessions?: () => Promise<unknown> | void;
}

const NOTICE_MS = 4000;

function hashNavigate(path: string) {
  window.location.hash = `#${path}`;
}

// A tile's picture: the image itself for an image, a file symbol otherwise.
function TilePicture({ file }: { file: File }) {
  const [url, setUrl] = useState<string | null>(null);
  useEffect(() => {
    if (!file.type.startsWith('image/') || typeof URL.createObjectURL !== 'function') return;
    const made = URL.createObjectURL(file);
    setUrl(made);
    return () => URL.revokeObjectURL(made);
  }, [file]);
  return url ? (
    <img src={url} alt="" className="min-h-0 w-full flex-1 object-cover" data-tile-picture="" />
  ) : (
    <FileText aria-hidden="true" className="m-auto h-10 w-10 flex-1 text-gray-400" />
  );
}

export function NewChatView({
  platform = DESKTOP,
  organizationId,
  onSessionCreated,
  onError: reportError,
  t = defaultT,
  dragDrop = listenFileDrop,
  autoFocus = true,
  greeting,
  placeholder,
  onOpenKnowledge,
  surface = 'desktop',
  panelRise = false,
  navigate = hashNavigate,
  refreshSessions,
}: NewChatViewProps) {
  const refs = useFileRefs();
  const [text, setText] = useState('');
  const [files, setFiles] = useState<File[]>([]);
  const [preview, setPreview] = useState<number | null>(null);
  const [notice, setNotice] = useState<string[]>([]);
  // Why the last send failed, shown under the composer until the next one; the typed text stays.
  const [failure, setFailure] = useState<string | null>(null);
  const onError = (message: string) => (reportError ? reportError(message) : setFailure(message));
  const moreMenu = useMenuButton();
  const menuOpen = moreMenu.open;
  const [dragging, setDragging] = useState(false);
  const [submitting, setSubmitting] = useState(false);
  const refIds = useRef<string[]>([]);
  const filesRef = useRef<File[]>([]);
  filesRef.current = files;
  const mounted = useRef(true);
  const input = useRef<HTMLTextAreaElement>(null);
  const picker = useRef<HTMLInputElement>(null);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  useEffect(() => {
    if (notice.length === 0) return;
    const timer = window.setTimeout(() => setNotice([]), NOTICE_MS);
    return () => window.clearTimeout(timer);
  }, [notice]);

  const take = useCallback((incoming: File[], texts: string[]) => {
    const outcome = addFiles(filesRef.current, incoming);
    filesRef.current = outcome.files;
    setFiles(outcome.files);
    const all = [...texts, ...outcome.notices];
    if (all.length > 0) setNotice(all);
  }, []);

  const onOsDrop = useCallback(
    async (paths: string[], _position?: DropPosition) => {
      setDragging(false);
      const drop = await readOsDrop(paths);
      if (refs && drop.files.length > 0) {
        try {
          const registered = await refs.register(drop.files.map((f) => f.path));
          refIds.current.push(...registered.map((r) => r.ref_id));
        } catch (reason) {
          logger.warn('[NEW-CHAT:REFS] could not register the drop — it will travel as bytes', { error: errorText(reason) });
        }
      }
      if (mounted.current)
        take(
          drop.files.map((f) => f.file),
          drop.notices,
        );
    },
    [refs, take],
  );

  useEffect(
    () =>
      dragDrop({
        onDragEnter: () => {
          setDragging(true);
          setNotice([]);
        },
        onDragLeave: () => setDragging(false),
        onDrop: (paths, position) => void onOsDrop(paths, position),
      }),
    [dragDrop, onOsDrop],
  );

  useEffect(() => {
    if (autoFocus && organizationId) input.current?.focus();
  }, [autoFocus, organizationId]);

  // Grows with its text up to 40 % of the window height.
  useEffect(() => {
    const el = input.current;
    if (!el) return;
    el.style.height = 'auto';
    el.style.height = `${Math.min(el.scrollHeight, window.innerHeight * 0.4)}px`;
  }, [text]);

  const onWebDrop = async (e: DragEvent) => {
    e.preventDefault();
    const items = Array.from(e.dataTransfer.items ?? []);
    const entries = items
      .map((item) => item.webkitGetAsEntry?.())
      .filter((entry): entry is FileSystemEntry => !!entry)
      .map(fromBrowserEntry);
    try {
      if (entries.length > 0) {
        const walked = await readDropEntries(entries as WalkEntry[]);
        take(
          walked.files,
          walked.refusals.map((r) => refusalText({ name: r.name, code: r.code, count: r.max })),
        );
      } else {
        take(Array.from(e.dataTransfer.files), []);
      }
    } catch {
      setNotice([t('chat.fileProcessingError')]);
    }
  };

  // A ref as well as state: two presses within one render must not both submit.
  const busy = useRef(false);
  const submit = async () => {
    if (busy.current) return;
    if (text.trim() === '' && files.length === 0) return;
    busy.current = true;
    setSubmitting(true);
    setFailure(null);
    const blocks = await buildBlocks(text, files, onError);
    try {
      const session = await platform.chats.createSession({ organizationId: organizationId ?? null });
      if (!mounted.current) return;
      const bound = refIds.current;
      refIds.current = [];
      await handOffNewSession(session.id, blocks, { refIds: bound, navigate, refreshSessions });
      onSessionCreated?.(session.id, blocks);
    } catch (reason) {
      logger.error('[NEW-CHAT] the chat could not be created', { error: errorText(reason) });
      onError(t('chat.createSessionFailed'));
      busy.current = false;
      if (mounted.current) setSubmitting(false);
    }
  };

  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key === 'Enter' && !e.shiftKey && !e.nativeEvent.isComposing) {
      e.preventDefault();
      void submit();
    }
  };

  const onFormSubmit = (e: FormEvent) => {
    e.preventDefault();
    void submit();
  };

  if (!organizationId) {
    return (
      <section data-view="new-chat" aria-busy="true" aria-label={t('states.loading')} className="flex h-full items-center justify-center">
        <div className="h-10 w-2/3 max-w-xl animate-pulse rounded-xl bg-gray-100" />
      </section>
    );
  }

  const main = (
    <div className="flex h-full flex-col items-center justify-center px-6">
      <h1 className="mb-6 text-2xl font-semibold">{greeting ?? t('chat.greeting')}</h1>
      <form
        className="relative w-full max-w-2xl rounded-2xl border bg-white p-3 shadow-sm"
        onSubmit={onFormSubmit}
        onDragOver={(e) => e.preventDefault()}
        onDrop={(e) => void onWebDrop(e)}
        aria-label={t('chat.ariaLabels.newChatMessage')}
      >
        {files.length > 0 && (
          <ul className="mb-2 flex flex-wrap gap-2" data-tiles="">
            {files.map((file, i) => (
              <li key={file.name} className="relative">
                <button
                  type="button"
                  className="relative flex h-32 w-32 flex-col overflow-hidden rounded-lg border bg-gray-50 text-xs"
                  title={t('chat.openPreview')}
                  onClick={() => setPreview(i)}
                  data-tile={file.name}
                >
                  <TilePicture file={file} />
                  <span className="absolute left-1 top-1 rounded bg-white/90 px-1 font-medium text-gray-700" data-tile-type="">
                    {typePill(file)}
                  </span>
                  <span className="line-clamp-2 w-full bg-white/90 px-1 py-0.5 text-left [overflow-wrap:anywhere]">{shownFileName(file.name)}</span>
                </button>
                <button
                  type="button"
                  className="absolute right-1 top-1 rounded-full bg-white px-1 text-xs"
                  aria-label={t('chat.removeFile')}
                  onClick={() => {
                    const next = files.filter((_, j) => j !== i);
                    filesRef.current = next;
                    setFiles(next);
                    setPreview(null);
                  }}
                >
                  ×
                </button>
              </li>
            ))}
          </ul>
        )}
        <textarea
          ref={input}
          rows={1}
          value={text}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={onKeyDown}
          placeholder={placeholder ?? t('chat.askAnything')}
          aria-label={t('chat.ariaLabels.messageInput')}
          className="w-full resize-none bg-transparent rounded-md outline-none focus-visible:ring-2 focus-visible:ring-amber-500"
        />
        <div className="mt-2 flex items-center gap-2">
          <div className="relative">
            <button type="button" aria-label={t('chat.ariaLabels.moreOptions')} {...moreMenu.openerProps}>
              +
            </button>
            {menuOpen && (
              <div {...moreMenu.menuProps} className="absolute bottom-8 left-0 z-10 rounded-lg border bg-white p-1 shadow">
                <button
                  type="button"
                  role="menuitem"
                  onClick={() => {
                    moreMenu.close(true);
                    picker.current?.click();
                  }}
                >
                  {t('chat.addFiles')}
                </button>
              </div>
            )}
            <input
              ref={picker}
              type="file"
              multiple
              accept={FILE_PICKER_ACCEPT}
              hidden
              onChange={(e) => {
                take(Array.from(e.target.files ?? []), []);
                e.target.value = '';
              }}
            />
          </div>
          <div className="flex-1" />
          <button
            type="submit"
            aria-label={t('chat.ariaLabels.sendMessage')}
            disabled={submitting || (text.trim() === '' && files.length === 0)}
            className="rounded-full bg-gray-900 px-3 py-1 text-white disabled:opacity-40"
          >
            ↑
          </button>
        </div>
        {failure && (
          <p role="alert" className="mt-2 text-sm text-red-700" data-send-failure="">
            {failure}
          </p>
        )}
        {notice.length > 0 && (
          <div role="status" className="mt-2 text-sm text-amber-700" data-notice="">
            {notice.map((n, i) => (
              <p key={i}>{n}</p>
            ))}
          </div>
        )}
      </form>
      <nav className="mt-4 flex items-center gap-3 text-sm text-gray-600" aria-label={t('chat.shortcuts')}>
        <span>{t('chat.shortcuts')}</span>
        <button type="button" onClick={() => (onOpenKnowledge ? onOpenKnowledge('notes') : navigate('/knowledge?type=notes'))}>
          {t('chat.shortcutNotes')}
        </button>
        <button type="button" onClick={() => (onOpenKnowledge ? onOpenKnowledge('documents') : navigate('/knowledge?type=documents'))}>
          {t('chat.shortcutDocuments')}
        </button>
      </nav>
      {dragging && (
        <div className="pointer-events-none absolute inset-0 z-30 flex items-center justify-center bg-white/80 text-lg font-semibold" data-drop-overlay="">
          {t('fileDrop.title')}
        </div>
      )}
    </div>
  );

  return (
    <section data-view="new-chat" className="relative h-full">
      <SidePanelLayout
        main={main}
        rise={panelRise}
        panel={
          preview !== null && files[preview] ? (
            <PreviewPanel files={files} index={preview} onIndexChange={setPreview} onClose={() => setPreview(null)} surface={surface} />
          ) : null
        }
      />
    </section>
  );
}
