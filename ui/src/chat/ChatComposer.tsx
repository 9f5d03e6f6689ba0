// The composer: the text and files of the next message, checked against the limits as they are
// added; Enter sends, the send button stops a running turn.
import { useEffect, useRef, useState, type DragEvent, type KeyboardEvent, type ReactNode } from 'react';
import { bytesToBase64 } from '../core';
import { errorText } from '../core';
import { logger } from '../core';
import { t } from '../i18n';
import { addFiles, canSend, checkFile, composeBlocks, FILE_PICKER_ACCEPT, mergeNotice, NOTICE_MS } from './composerRules';
import { formatBytes } from '../messages';
import { refusalText } from '../files';
import { fromBrowserEntry, readDropEntries, type WalkEntry } from '../files';
import { typePill } from '../files';
import { shownFileName } from '../core';
import { useMenuButton } from '../widgets';

const MIN_TEXT_HEIGHT = 40;
const TILE_FADE_MS = 300;

export interface ChatComposerProps {
  onSubmit: (blocks: Record<string, unknown>[], files: File[]) => void;
  onStop: () => void;
  onSaveToKnowledge?: () => void;
  isStreaming: boolean;
  placeholder?: string;
  files: File[];
  onFilesChange: (files: File[]) => void;
  onOpenFile?: (file: File) => void;
  onFileRemoved?: (file: File) => void;
  renderFileActions?: (file: File) => ReactNode;
}

async function readBase64(file: File): Promise<string> {
  return bytesToBase64(new Uint8Array(await file.arrayBuffer()));
}

// A page with a folded corner, drawn rather than taken from a font that may lack the glyph.
function DocumentIcon() {
  return (
    <svg viewBox="0 0 24 24" className="h-10 w-10" fill="none" stroke="currentColor" strokeWidth={1.5} aria-hidden="true">
      <path d="M6 2.75h8.5L19.25 7.5v13.75H6z" strokeLinejoin="round" />
      <path d="M14.5 2.75V7.5h4.75M9 12h7M9 15h7M9 18h4" strokeLinecap="round" strokeLinejoin="round" />
    </svg>
  );
}

function FileTile({ file, onOpen, onRemove, actions }: { file: File; onOpen?: () => void; onRemove: () => void; actions?: ReactNode }) {
  const [leaving, setLeaving] = useState(false);
  const [preview, setPreview] = useState<string | null>(null);
  useEffect(() => {
    if (!file.type.startsWith('image/') || typeof URL.createObjectURL !== 'function') return;
    const url = URL.createObjectURL(file);
    setPreview(url);
    return () => URL.revokeObjectURL(url);
  }, [file]);
  const remove = () => {
    if (leaving) return;
    setLeaving(true);
    setTimeout(onRemove, TILE_FADE_MS);
  };
  return (
    <div className="flex items-start gap-1" data-file-tile={file.name}>
      <div
        role="button"
        tabIndex={0}
        aria-label={`${shownFileName(file.name)} ${formatBytes(file.size)}`}
        onClick={onOpen}
        onKeyDown={(e) => {
          if (e.key === 'Delete' || e.key === 'Backspace') {
            e.preventDefault();
            remove();
          }
        }}
        className="relative h-32 w-32 overflow-hidden rounded-lg border border-gray-200 bg-gray-50 transition-opacity duration-300"
        style={{ opacity: leaving ? 0 : 1 }}
      >
        {preview ? (
          <img src={preview} alt="" className="h-full w-full object-cover" />
        ) : (
          <div className="flex h-full w-full flex-col items-center justify-center gap-1 px-2 pb-6 text-gray-400" data-file-icon="">
            <DocumentIcon />
            <span className="line-clamp-2 w-full break-all text-center text-xs text-gray-700" data-file-name="">
              {shownFileName(file.name)}
            </span>
          </div>
        )}
        <span className="absolute bottom-1 left-1 rounded bg-white/90 px-1 text-xs font-medium text-gray-700">{typePill(file)}</span>
        <button
          type="button"
          aria-label={t('chat.removeFile')}
          className="absolute right-1 top-1 rounded-full bg-white/90 px-1 text-xs"
          onClick={(e) => {
            e.stopPropagation();
            remove();
          }}
        >
          ✕
        </button>
      </div>
      {actions}
    </div>
  );
}

function MenuItem({ label, onChoose, close }: { label: string; onChoose: () => void; close: () => void }) {
  return (
    <button
      type="button"
      role="menuitem"
      className="block w-full px-3 py-1 text-left text-sm hover:bg-gray-50"
      onClick={() => {
        close();
        onChoose();
      }}
    >
      {label}
    </button>
  );
}

export function ChatComposer(props: ChatComposerProps) {
  const { files, onFilesChange, isStreaming } = props;
  const [text, setText] = useState('');
  const [notice, setNotice] = useState('');
  const moreMenu = useMenuButton();
  const menuOpen = moreMenu.open;
  const [converting, setConverting] = useState(false);
  const [pressed, setPressed] = useState(false);
  const box = useRef<HTMLTextAreaElement>(null);
  const picker = useRef<HTMLInputElement>(null);
  const menu = useRef<HTMLDivElement>(null);
  const filesRef = useRef(files);
  filesRef.current = files;

  // The notice hides itself 4 s after its last change.
  useEffect(() => {
    if (!notice) return;
    const timer = setTimeout(() => setNotice(''), NOTICE_MS);
    return () => clearTimeout(timer);
  }, [notice]);

  useEffect(() => {
    if (isStreaming) setConverting(false);
  }, [isStreaming]);

  // A drag that starts over the window clears the notice.
  useEffect(() => {
    const clear = () => setNotice('');
    window.addEventListener('dragenter', clear);
    return () => window.removeEventListener('dragenter', clear);
  }, []);

  const fit = () => {
    const el = box.current;
    if (!el) return;
    el.style.height = 'auto';
    const styleMax = parseFloat(getComputedStyle(el).maxHeight);
    const max = Math.min(Number.isFinite(styleMax) ? styleMax : Infinity, window.innerHeight * 0.6);
    el.style.height = `${Math.max(MIN_TEXT_HEIGHT, Math.min(el.scrollHeight, max))}px`;
    el.style.overflowY = el.scrollHeight > max ? 'auto' : 'hidden';
  };
  useEffect(() => {
    window.addEventListener('resize', fit);
    return () => window.removeEventListener('resize', fit);
  }, []);

  const add = (incoming: File[], refusals: string[] = []) => {
    const outcome = addFiles(filesRef.current, incoming);
    if (outcome.files.length !== filesRef.current.length) {
      filesRef.current = outcome.files;
      onFilesChange(outcome.files);
    }
    const texts = [...refusals, ...outcome.notices];
    if (texts.length > 0) setNotice((current) => mergeNotice(current, texts));
  };

  const send = async () => {
    if ((text.trim() === '' && files.length === 0) || isStreaming || converting) return;
    setConverting(true);
    try {
      const read: { name: string; type: string; base64: string }[] = [];
      for (const file of files) {
        if (!checkFile(file).valid) throw new Error(`refused ${file.name}`);
        read.push({ name: file.name, type: file.type, base64: await readBase64(file) });
      }
      props.onSubmit(composeBlocks(text, read), [...files]);
      setText('');
      onFilesChange([]);
      requestAnimationFrame(() => {
        fit();
        box.current?.focus();
      });
    } catch (reason) {
      logger.error('[CHAT:COMPOSER] files could not be read', { error: errorText(reason) });
      setNotice((current) => mergeNotice(current, [t('chat.fileProcessingError')]));
    } finally {
      setConverting(false);
    }
  };

  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key === 'Enter' && !e.shiftKey && !e.nativeEvent.isComposing) {
      e.preventDefault();
      void send();
    }
  };

  // A drop on the composer: folders are read first, their refusals shown with the drop texts.
  const onDrop = async (e: DragEvent) => {
    e.preventDefault();
    e.stopPropagation();
    const entries = Array.from(e.dataTransfer.items ?? [])
      .map((item) => item.webkitGetAsEntry?.())
      .filter((entry): entry is FileSystemEntry => !!entry)
      .map(fromBrowserEntry);
    const plain = Array.from(e.dataTransfer.files);
    try {
      if (entries.length === 0) {
        add(plain);
        return;
      }
      const walked = await readDropEntries(entries as WalkEntry[]);
      add(
        walked.files,
        walked.refusals.map((r) => refusalText({ name: r.name, code: r.code, count: r.max })),
      );
    } catch {
      setNotice((current) => mergeNotice(current, [t('chat.fileProcessingError')]));
    }
  };

  const showStop = isStreaming || pressed;
  const active = canSend(text, files.length, converting, isStreaming);

  return (
    <div
      className="relative rounded-2xl border border-gray-200 bg-white p-2 shadow-2xs"
      onDragOver={(e) => e.preventDefault()}
      onDrop={(e) => void onDrop(e)}
      data-composer=""
    >
      {notice ? (
        <div role="alert" className="absolute -top-2 left-0 right-0 -translate-y-full rounded-lg bg-amber-50 p-2 text-sm text-amber-900" data-notice="">
          <div className="whitespace-pre-line">{notice}</div>
          <button type="button" className="mt-1 text-xs underline" onClick={() => setNotice('')}>
            {t('chat.dismiss')}
          </button>
        </div>
      ) : null}
      {files.length > 0 ? (
        // A drop of many files scrolls in its row: the conversation above stays in view.
        <div className="flex max-h-36 flex-wrap gap-2 overflow-y-auto p-1" data-file-tiles="">
          {files.map((file) => (
            <FileTile
              key={file.name}
              file={file}
              onOpen={props.onOpenFile ? () => props.onOpenFile?.(file) : undefined}
              actions={props.renderFileActions?.(file)}
              onRemove={() => {
                onFilesChange(filesRef.current.filter((f) => f !== file));
                props.onFileRemoved?.(file);
              }}
            />
          ))}
        </div>
      ) : null}
      <textarea
        ref={box}
        value={text}
        rows={1}
        onChange={(e) => {
          setText(e.target.value);
          fit();
        }}
        onKeyDown={onKeyDown}
        placeholder={props.placeholder ?? t('chat.placeholder')}
        className="block max-h-80 w-full resize-none bg-transparent px-2 py-2 rounded-md outline-none focus-visible:ring-2 focus-visible:ring-amber-500"
        style={{ height: `${MIN_TEXT_HEIGHT}px` }}
        autoFocus={!isStreaming}
        data-composer-text=""
      />
      <div className="flex items-center justify-between px-1">
        <div className="relative" ref={menu}>
          <button
            type="button"
            aria-label={t('chat.moreOptions')}
            {...moreMenu.openerProps}
            className="rounded-full px-2 text-lg text-gray-500"
            data-more-options=""
          >
            +
          </button>
          {menuOpen ? (
            <div {...moreMenu.menuProps} className="absolute bottom-full left-0 mb-1 w-56 rounded-lg border border-gray-200 bg-white py-1 shadow">
              <MenuItem label={t('chat.addFiles')} onChoose={() => picker.current?.click()} close={() => moreMenu.close(true)} />
              {props.onSaveToKnowledge ? (
                <MenuItem label={t('chat.saveToKnowledge')} onChoose={props.onSaveToKnowledge} close={() => moreMenu.close(true)} />
              ) : null}
            </div>
          ) : null}
          <input
            ref={picker}
            type="file"
            multiple
            accept={FILE_PICKER_ACCEPT}
            className="hidden"
            data-file-picker=""
            onChange={(e) => {
              add([...(e.target.files ?? [])]);
              e.target.value = '';
            }}
          />
        </div>
        <button
          type="button"
          disabled={!active}
          aria-label={isStreaming ? t('chat.stopGenerating') : t('chat.sendMessage')}
          onPointerDown={() => setPressed(true)}
          onPointerUp={() => setPressed(false)}
          onPointerLeave={() => setPressed(false)}
          onClick={() => (isStreaming ? props.onStop() : void send())}
          className="flex h-8 w-8 items-center justify-center rounded-full bg-gray-900 text-white disabled:bg-gray-300"
          data-send-button={isStreaming ? 'stop' : 'send'}
        >
          {showStop ? '■' : '↑'}
        </button>
      </div>
    </div>
  );
}
