// The editorImage node: an image of the images service, stored as <img data-image-id alt width height>
// (no address: the bytes are fetched from a signed address each time the image is shown).
import { mergeAttributes, Node } from '@tiptap/core';
import { NodeViewWrapper, ReactNodeViewRenderer, type ReactNodeViewProps } from '@tiptap/react';
import { useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { errorText } from '../core';
import { logger, shortId } from '../core';
import { t } from '../i18n';
import { isV4Uuid, MAX_ALT_LENGTH } from './cleanHtml';
import { pollDelay, POLL_LIMIT_MS, resolveImage, type Resolved } from './imageUploads';

export const MIN_IMAGE_WIDTH = 48;

function dimension(value: string | null): number | null {
  if (value === null || !/^\d{1,5}$/.test(value)) return null;
  const n = Number(value);
  return n >= 1 && n <= 10_000 ? n : null;
}

// What the image node reads of the editor's images: the state of an upload still under way, and a
// way to follow it. The editor's images provide it (declared here so the node needs nothing of them).
export interface UploadState {
  phase: 'uploading' | 'processing';
  preview?: string;
}

export interface UploadStates {
  uploadState(id: string): UploadState | undefined;
  subscribe(listener: () => void): () => void;
}

export interface EditorImageOptions {
  images: UploadStates | null;
}

export const EditorImage = Node.create<EditorImageOptions>({
  name: 'editorImage',
  group: 'block',
  atom: true,
  selectable: true,
  draggable: true,

  addOptions() {
    return { images: null };
  },

  addAttributes() {
    return {
      id: { default: null, parseHTML: (el) => (isV4Uuid(el.getAttribute('data-image-id')) ? el.getAttribute('data-image-id') : null), renderHTML: () => ({}) },
      alt: { default: null, parseHTML: (el) => el.getAttribute('alt')?.slice(0, MAX_ALT_LENGTH) ?? null, renderHTML: () => ({}) },
      // Kept only as a pair: one without the other says nothing about the shape.
      width: {
        default: null,
        parseHTML: (el) => (dimension(el.getAttribute('height')) ? dimension(el.getAttribute('width')) : null),
        renderHTML: () => ({}),
      },
      height: {
        default: null,
        parseHTML: (el) => (dimension(el.getAttribute('width')) ? dimension(el.getAttribute('height')) : null),
        renderHTML: () => ({}),
      },
    };
  },

  parseHTML() {
    return [{ tag: 'img[data-image-id]' }];
  },

  renderHTML({ node, HTMLAttributes }) {
    const { id, alt, width, height } = node.attrs as { id: string | null; alt: string | null; width: number | null; height: number | null };
    const attrs: Record<string, string> = {};
    if (id) attrs['data-image-id'] = id;
    if (alt) attrs.alt = alt;
    if (width && height) {
      attrs.width = String(width);
      attrs.height = String(height);
    }
    return ['img', mergeAttributes(HTMLAttributes, attrs)];
  },

  addNodeView() {
    return ReactNodeViewRenderer(ImageView);
  },
});

type Shown = Resolved | { kind: 'loading' } | { kind: 'stalled' };

function useUploadState(images: UploadStates | null, id: string | null) {
  return useSyncExternalStore(
    (listener) => images?.subscribe(listener) ?? (() => {}),
    () => (images && id ? images.uploadState(id) : undefined),
  );
}

// Resolves the image and polls while it is processing (1, 2, 4, 8, 8 … s, six minutes in all); an
// image that fails to load is re-resolved once.
function useResolved(id: string | null, uploading: boolean): [Shown, () => void] {
  const [shown, setShown] = useState<Shown>({ kind: 'loading' });
  const [round, setRound] = useState(0);
  const reloaded = useRef(false);
  useEffect(() => {
    if (!id || uploading) return;
    const cancel = new AbortController();
    const started = Date.now();
    let timer: ReturnType<typeof setTimeout> | undefined;
    const attempt = async (n: number) => {
      let next: Shown;
      try {
        next = await resolveImage(id, cancel.signal);
      } catch (reason) {
        logger.warn('[IMAGES] an image could not be resolved', { id: shortId(id), error: errorText(reason) });
        next = { kind: 'processing' };
      }
      if (cancel.signal.aborted) return;
      if (next.kind === 'processing') {
        const delay = pollDelay(n);
        if (Date.now() - started + delay > POLL_LIMIT_MS) {
          setShown({ kind: 'stalled' });
          return;
        }
        setShown((s) => (s.kind === 'loading' ? s : { kind: 'loading' }));
        timer = setTimeout(() => void attempt(n + 1), delay);
        return;
      }
      setShown(next);
    };
    void attempt(0);
    return () => {
      cancel.abort();
      clearTimeout(timer);
    };
  }, [id, uploading, round]);
  const reload = () => {
    if (reloaded.current) {
      setShown({ kind: 'stalled' });
      return;
    }
    reloaded.current = true;
    setShown({ kind: 'loading' });
    setRound((r) => r + 1);
  };
  return [shown, reload];
}

function ImageView({ node, editor, selected, updateAttributes, deleteNode, extension }: ReactNodeViewProps) {
  const images = (extension.options as EditorImageOptions).images;
  const attrs = node.attrs as { id: string | null; alt: string | null; width: number | null; height: number | null };
  const upload = useUploadState(images, attrs.id);
  const [shown, reload] = useResolved(attrs.id, upload !== undefined);
  const editable = editor.isEditable;
  const [dragWidth, setDragWidth] = useState<number | null>(null);
  const aspect = attrs.width && attrs.height ? `${attrs.width} / ${attrs.height}` : '4 / 3';

  if (upload || shown.kind === 'loading' || shown.kind === 'stalled' || shown.kind === 'processing') {
    const status = upload ? t(upload.phase === 'uploading' ? 'editorImages.uploading' : 'editorImages.converting') : t('editorImages.loading');
    return (
      <NodeViewWrapper
        data-editor-image={attrs.id ?? ''}
        data-state={upload ? upload.phase : shown.kind}
        data-drag-handle
        draggable={editable}
        className="relative my-2 overflow-hidden rounded-md bg-gray-100"
        style={{ aspectRatio: aspect, width: attrs.width ? `min(max(${attrs.width}px, 14rem), 100%)` : '28rem', maxWidth: '100%' }}
      >
        {upload?.preview && <img src={upload.preview} alt="" aria-hidden className="absolute inset-0 h-full w-full scale-110 object-cover blur-md" />}
        <span role="status" className="absolute inset-0 flex animate-pulse items-center justify-center text-sm text-gray-600">
          {status}
        </span>
      </NodeViewWrapper>
    );
  }
  if (shown.kind === 'refused') {
    return (
      <NodeViewWrapper
        data-editor-image={attrs.id ?? ''}
        data-state="refused"
        className="my-2 flex items-center gap-3 rounded-md border border-dashed p-3 text-sm text-gray-600"
      >
        <span>{t('editorImages.failed')}</span>
        {editable && (
          <button type="button" className="rounded border px-2 py-0.5" onClick={() => deleteNode()}>
            {t('editorImages.remove')}
          </button>
        )}
      </NodeViewWrapper>
    );
  }
  if (shown.kind === 'unavailable' || shown.kind === 'gone') {
    return (
      <NodeViewWrapper data-editor-image={attrs.id ?? ''} data-state="gone" className="my-2 rounded-md border border-dashed p-3 text-sm text-gray-600">
        {t('editorImages.gone')}
      </NodeViewWrapper>
    );
  }

  const width = dragWidth ?? attrs.width ?? shown.width;
  const startResize = (event: React.PointerEvent) => {
    event.preventDefault();
    event.stopPropagation();
    const handle = event.currentTarget as HTMLElement;
    handle.setPointerCapture(event.pointerId);
    const startX = event.clientX;
    const startWidth = (handle.parentElement?.querySelector('img') as HTMLImageElement | null)?.getBoundingClientRect().width ?? width;
    const maxWidth = editor.view.dom.clientWidth;
    const widthAt = (x: number) => Math.round(Math.min(maxWidth, Math.max(MIN_IMAGE_WIDTH, startWidth + x - startX)));
    const move = (e: PointerEvent) => setDragWidth(widthAt(e.clientX));
    const up = (e: PointerEvent) => {
      handle.removeEventListener('pointermove', move);
      handle.removeEventListener('pointerup', up);
      const w = widthAt(e.clientX);
      const ratio = (attrs.height ?? shown.height) / (attrs.width ?? shown.width);
      setDragWidth(null);
      updateAttributes({ width: w, height: Math.max(1, Math.round(w * ratio)) });
    };
    handle.addEventListener('pointermove', move);
    handle.addEventListener('pointerup', up);
  };
  return (
    <NodeViewWrapper
      data-editor-image={attrs.id ?? ''}
      data-state="live"
      data-drag-handle
      draggable={editable}
      className="relative my-2 inline-block max-w-full"
      style={{ width: `${width}px` }}
    >
      <img
        src={shown.src}
        alt={attrs.alt ?? ''}
        draggable={false}
        onError={reload}
        className={`block h-auto w-full rounded-md ${selected ? 'ring-2 ring-blue-500' : ''}`}
      />
      {selected && editable && (
        <span
          role="slider"
          aria-label={t('editorImages.resize')}
          aria-valuenow={width}
          aria-valuemin={MIN_IMAGE_WIDTH}
          tabIndex={-1}
          data-image-resize
          onPointerDown={startResize}
          className="absolute -right-1.5 -bottom-1.5 h-3 w-3 cursor-nwse-resize rounded-sm border border-white bg-blue-500"
        />
      )}
    </NodeViewWrapper>
  );
}
