// The rich-text editor of notes and documents, and their read-only view.
//
//   <RichTextEditor kind="note" content={storedHtml} onChange={(html) => …} images={images}
//                   leading={newNoteControl} trailing={[…]} onArrowUpAtTop={() => title.focus()} />
//   <RichTextEditor kind="document" content={storedHtml} editable={false} />   // read-only view
//
// `content` is cleaned (cleanLongHtml, any length) before it enters, and `onChange` hands out cleaned
// HTML. The editor takes no edit of the person's that would lengthen the text past the one limit of a
// rich text (lengthLimit): near the limit and when an edit is not taken, a notice below the text says
// so. A text that is past the limit already (or whose cleaned form would be) is handed out as the
// editor holds it: it cannot be saved (isTooLongToSave) and is only shortened. `images`
// (createEditorImages) adds pasted, dropped and attached images with their
// uploads; without it image nodes are only shown. `extensions` adds the caller's own nodes (the
// recording block of notes).
import { Extension, type Editor, type Extensions } from '@tiptap/core';
import { Plugin, PluginKey } from '@tiptap/pm/state';
import type { EditorView } from '@tiptap/pm/view';
import { EditorContent, useEditor } from '@tiptap/react';
import { Paperclip } from 'lucide-react';
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { showErrorToast } from '../state';
import { errorText } from '../core';
import { fileNameOf, listenFileDrop, readDroppedFile } from '../core';
import { logger } from '../core';
import { t } from '../i18n';
import { cleanHtml, cleanLongHtml, isTooLongToSave, MAX_HTML_LENGTH, type RichTextKind } from './cleanHtml';
import type { EditorImages } from './editorImages';
import { editorExtensions } from './extensions';
import { hasImageExtension, IMAGE_ACCEPT, isImageFile } from './imageChecks';
import { EditorImage } from './imageNode';
import { refusalText } from './imageUploads';
import { lengthLimit } from './lengthLimit';
import { TableHandles } from './TableHandles';
import { Toolbar, type ToolbarControl } from './Toolbar';
import './editor.css';

export type FileSource = 'note' | 'window';

export interface AudioRouting {
  // The attach button's extra accepted types, while audio is taken at all.
  accept(): string | null;
  isAudioName(name: string): boolean;
  add(view: EditorView, files: readonly File[], source: FileSource, pos: number | null): void;
}

export interface RichTextEditorProps {
  kind: RichTextKind;
  content: string;
  onChange?: (html: string) => void;
  editable?: boolean;
  images?: EditorImages | null;
  leading?: ToolbarControl;
  trailing?: readonly ToolbarControl[];
  extensions?: Extensions;
  // Where files that are not images go (the note's recordings); without it they are refused as images.
  audio?: AudioRouting | null;
  // Shown between the toolbar and the text (the note's recordings that have no block in it).
  belowToolbar?: ReactNode;
  onArrowUpAtTop?: () => void;
  onEditor?: (editor: Editor | null) => void;
  ariaLabel?: string;
  className?: string;
}

function base64ToBytes(base64: string): Uint8Array<ArrayBuffer> {
  const text = atob(base64);
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
  return bytes;
}

// Files dropped onto the window from the desktop: read by path; what is not an image by its name is
// refused one by one.
async function readNativeDrop(paths: readonly string[], audio: AudioRouting | null): Promise<{ images: File[]; audio: File[] }> {
  const files: File[] = [];
  const sounds: File[] = [];
  for (const path of paths) {
    const name = fileNameOf(path);
    const isAudio = !hasImageExtension(name) && audio !== null && audio.isAudioName(name);
    if (!hasImageExtension(name) && !isAudio) {
      showErrorToast(refusalText('unsupported_type', name));
      continue;
    }
    try {
      const read = await readDroppedFile(path);
      (isAudio ? sounds : files).push(new File([base64ToBytes(read.base64)], name));
    } catch (reason) {
      logger.warn('[IMAGES] a dropped file could not be read', { error: errorText(reason) });
      showErrorToast(refusalText('failed', name));
    }
  }
  return { images: files, audio: sounds };
}

// Images of a drop, paste or attach go to the image upload, everything else to the audio routing.
function routeFiles(view: EditorView, files: readonly File[], images: EditorImages, audio: AudioRouting, pos: number | null): void {
  const pictures = files.filter((f) => isImageFile(f));
  const others = files.filter((f) => !isImageFile(f));
  if (pictures.length > 0) {
    if (pos === null) images.addAtCursor(view, pictures);
    else images.addFiles(view, pictures, pos);
  }
  if (others.length > 0) audio.add(view, others, 'note', pos);
}

// How close to the limit the notice starts to show.
const LIMIT_NEAR = 2_000;

type LimitNotice = 'near' | 'reached' | null;

function limitNoticeOf(length: number): LimitNotice {
  if (length >= MAX_HTML_LENGTH) return 'reached';
  return length >= MAX_HTML_LENGTH - LIMIT_NEAR ? 'near' : null;
}

function inside(el: HTMLElement, x: number, y: number): boolean {
  const r = el.getBoundingClientRect();
  return x >= r.left && x <= r.right && y >= r.top && y <= r.bottom;
}

export function RichTextEditor(props: RichTextEditorProps) {
  const { kind, content, editable = true, images = null, leading, trailing, ariaLabel, className } = props;
  const frame = useRef<HTMLDivElement>(null);
  const fileInput = useRef<HTMLInputElement>(null);
  const latest = useRef(props);
  latest.current = props;
  const [nativeDrag, setNativeDrag] = useState(false);
  const [limitNotice, setLimitNotice] = useState<LimitNotice>(null);
  const [limit] = useState(() => lengthLimit(() => setLimitNotice('reached')));

  const editor = useEditor(
    {
      extensions: [
        ...editorExtensions(kind, () => latest.current.onArrowUpAtTop?.()),
        ...(images ? images.extensions : [EditorImage]),
        ...(props.extensions ?? []),
        limit.extension,
        // Ahead of the image plugin: with an audio routing, a drop or paste is split by kind.
        Extension.create({
          name: 'editorFileRouting',
          priority: 1000,
          addProseMirrorPlugins: () => [
            new Plugin({
              key: new PluginKey('editorFileRouting'),
              props: {
                handlePaste: (view, event) => {
                  const audio = latest.current.audio;
                  const files = Array.from(event.clipboardData?.files ?? []);
                  if (!audio || !images || files.length === 0 || files.every((f) => isImageFile(f))) return false;
                  routeFiles(view, files, images, audio, null);
                  return true;
                },
                handleDrop: (view, event, _slice, moved) => {
                  const audio = latest.current.audio;
                  const files = Array.from(event.dataTransfer?.files ?? []);
                  if (moved || !audio || !images || files.length === 0 || files.every((f) => isImageFile(f))) return false;
                  event.preventDefault();
                  const pos = view.posAtCoords({ left: event.clientX, top: event.clientY })?.pos ?? null;
                  routeFiles(view, files, images, audio, pos);
                  return true;
                },
              },
            }),
          ],
        }),
      ],
      content: cleanLongHtml(content, kind),
      editable,
      enableInputRules: false,
      enablePasteRules: false,
      editorProps: {
        attributes: {
          'aria-label': ariaLabel ?? t(kind === 'note' ? 'notes.bodyAria' : 'knowledgeEditor.bodyAria'),
          'aria-multiline': 'true',
          role: 'textbox',
          class: 'corvella-prose',
          'data-editor-kind': kind,
        },
      },
      onCreate: ({ editor: created }) => {
        if (images && editable) void images.resume(created.view);
        setLimitNotice(limitNoticeOf(limit.htmlOf(created.state.doc, created.schema).length));
      },
      onUpdate: ({ editor: changed }) => {
        const html = limit.htmlOf(changed.state.doc, changed.schema);
        setLimitNotice(limitNoticeOf(html.length));
        if (isTooLongToSave(html)) {
          latest.current.onChange?.(html);
          return;
        }
        const cleaned = cleanHtml(html, kind);
        latest.current.onChange?.(isTooLongToSave(cleaned) ? html : cleaned);
      },
    },
    [kind, images],
  );

  useEffect(() => {
    editor?.setEditable(editable);
  }, [editor, editable]);

  // Hands the caller each new editor (and null when it goes), not each new callback.
  useEffect(() => {
    latest.current.onEditor?.(editor);
    return () => latest.current.onEditor?.(null);
  }, [editor]);

  // Drops from the desktop arrive as native events with paths and the window position.
  useEffect(() => {
    if (!images || !editable || !editor) return;
    return listenFileDrop({
      onDragEnter: () => setNativeDrag(true),
      onDragLeave: () => setNativeDrag(false),
      onDrop: (paths, position) => {
        setNativeDrag(false);
        const el = frame.current;
        if (!el || editor.isDestroyed) return;
        if (position && (position.x < 0 || position.y < 0 || position.x > window.innerWidth || position.y > window.innerHeight)) {
          logger.warn('[IMAGES] the drop position lies outside the window', { x: position.x, y: position.y });
        }
        if (position && !inside(el, position.x, position.y)) return;
        const audio = latest.current.audio ?? null;
        void readNativeDrop(paths, audio).then(({ images: files, audio: sounds }) => {
          if (editor.isDestroyed) return;
          if (files.length > 0) {
            if (position) images.dropFiles(editor.view, files, position.x, position.y);
            else images.addAtCursor(editor.view, files);
          }
          if (sounds.length > 0 && audio) {
            const pos = position ? (editor.view.posAtCoords({ left: position.x, top: position.y })?.pos ?? null) : null;
            audio.add(editor.view, sounds, 'window', pos);
          }
        });
      },
    });
  }, [images, editable, editor]);

  if (!editor) return null;

  const pinned =
    images && editable ? (
      <>
        <button
          type="button"
          title={t('editorImages.files.addFile')}
          aria-label={t('editorImages.files.addFile')}
          data-editor-attach
          onMouseDown={(e) => e.preventDefault()}
          onClick={() => fileInput.current?.click()}
          className="flex h-8 w-8 items-center justify-center rounded hover:bg-gray-100"
        >
          <Paperclip size={16} aria-hidden />
        </button>
        <input
          ref={fileInput}
          type="file"
          accept={[IMAGE_ACCEPT, props.audio?.accept()].filter(Boolean).join(',')}
          multiple
          hidden
          onChange={(e) => {
            const files = Array.from(e.currentTarget.files ?? []);
            e.currentTarget.value = '';
            if (files.length === 0) return;
            if (props.audio) routeFiles(editor.view, files, images, props.audio, null);
            else images.addAtCursor(editor.view, files);
          }}
        />
      </>
    ) : null;

  return (
    <div className={`flex min-h-0 flex-col ${className ?? ''}`} data-rich-text={kind}>
      {editable && <Toolbar editor={editor} kind={kind} leading={leading} trailing={trailing} pinned={pinned} />}
      {props.belowToolbar}
      <div
        ref={frame}
        data-editor-scroll
        className="relative min-h-0 flex-1 overflow-auto px-8 py-4"
        onDragOver={(e) => {
          if (images && editable && e.dataTransfer.types.includes('Files')) e.preventDefault();
        }}
        onDrop={(e) => {
          // A drop on the scroll area beside the text lands at the nearest place of the text.
          if (!images || !editable || editor.view.dom.contains(e.target as Node)) return;
          const files = Array.from(e.dataTransfer.files);
          if (files.length === 0) return;
          e.preventDefault();
          if (props.audio) {
            const pos = editor.view.posAtCoords({ left: e.clientX, top: e.clientY })?.pos ?? editor.state.doc.content.size;
            routeFiles(editor.view, files, images, props.audio, pos);
          } else images.dropFiles(editor.view, files, e.clientX, e.clientY);
        }}
      >
        <EditorContent editor={editor} />
        {editable && <TableHandles editor={editor} frame={frame} />}
        {nativeDrag && images && editable && (
          <div
            data-editor-drop-area
            className="pointer-events-none absolute inset-2 flex items-center justify-center rounded-lg border-2 border-dashed border-blue-400 bg-blue-50/70 text-blue-700"
          >
            {t('fileDrop.title')}
          </div>
        )}
      </div>
      {editable && limitNotice && (
        <p role="status" data-editor-limit={limitNotice} className="px-8 py-1 text-sm text-amber-800">
          {t(`${kind === 'note' ? 'notes' : 'knowledgeEditor'}.${limitNotice === 'reached' ? 'lengthReached' : 'lengthNear'}`)}
        </p>
      )}
    </div>
  );
}
