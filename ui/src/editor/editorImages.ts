// The images service of one note or document editor: files dropped, pasted or attached become
// editorImage nodes and are uploaded side by side; kept files of an interrupted upload resume when the
// editor opens.
//
//   const images = createEditorImages({ kind: 'note', containerId, userId });
//   images.bind({ ready, saved, onRefused });   // the editor's save hooks
//   <RichTextEditor images={images} … />       // adds images.extensions, resumes kept files
//   images.pending()                           // an upload is under way
import type { Extensions } from '@tiptap/core';
import { Extension } from '@tiptap/core';
import { Plugin, PluginKey } from '@tiptap/pm/state';
import type { EditorView } from '@tiptap/pm/view';
import { Fragment, Slice } from '@tiptap/pm/model';
import { dropPoint } from '@tiptap/pm/transform';
import { showErrorToast } from '../state';
import { errorText } from '../core';
import { logger, shortId } from '../core';
import { isImageFile } from './imageChecks';
import { EditorImage, type UploadState, type UploadStates } from './imageNode';
import { keptFiles as pageKeptFiles, isExpired, type ImageContainer, type KeptFiles, type KeptFile } from './keptFiles';
import { refusalText, uploadImage } from './imageUploads';

export const MAX_IMAGE_SIDE = 3000;
const PREVIEW_SIDE = 32;

export interface ImageBinding {
  ready: () => Promise<void>;
  saved: () => Promise<void>;
  onRefused?: (reason: string, fileName: string) => void;
}

export type { UploadState } from './imageNode';

export interface EditorImages extends UploadStates {
  readonly extensions: Extensions;
  dropFiles(view: EditorView, files: readonly File[], x: number, y: number): void;
  addAtCursor(view: EditorView, files: readonly File[]): void;
  // At a document position (a drop point already found by the caller).
  addFiles(view: EditorView, files: readonly File[], pos: number): void;
  bind(binding: ImageBinding): () => void;
  pending(): boolean;
  resume(view: EditorView): Promise<void>;
  dispose(): void;
}

export interface EditorImagesOptions {
  kind: ImageContainer['kind'];
  containerId: string;
  userId: string | null;
  kept?: KeptFiles | null;
}

// The image's size, and a 32 px preview (JPEG, quality 0.7); null where the page cannot decode it.
async function measure(file: Blob): Promise<{ width: number; height: number; preview: string } | null> {
  try {
    const bitmap = await createImageBitmap(file);
    const scale = PREVIEW_SIDE / Math.max(bitmap.width, bitmap.height);
    const canvas = document.createElement('canvas');
    canvas.width = Math.max(1, Math.round(bitmap.width * scale));
    canvas.height = Math.max(1, Math.round(bitmap.height * scale));
    canvas.getContext('2d')?.drawImage(bitmap, 0, 0, canvas.width, canvas.height);
    const result = { width: bitmap.width, height: bitmap.height, preview: canvas.toDataURL('image/jpeg', 0.7) };
    bitmap.close();
    return result;
  } catch {
    return null;
  }
}

export function scaledSize(width: number, height: number): { width: number; height: number } {
  const scale = Math.min(1, MAX_IMAGE_SIDE / Math.max(width, height));
  return { width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)) };
}

function findImage(view: EditorView, id: string): { pos: number; size: number } | null {
  let found: { pos: number; size: number } | null = null;
  view.state.doc.descendants((node, pos) => {
    if (found) return false;
    if (node.type.name === EditorImage.name && node.attrs.id === id) found = { pos, size: node.nodeSize };
    return !found;
  });
  return found;
}

function idsInDocument(view: EditorView): Set<string> {
  const ids = new Set<string>();
  view.state.doc.descendants((node) => {
    if (node.type.name === EditorImage.name && node.attrs.id) ids.add(node.attrs.id as string);
  });
  return ids;
}

export function createEditorImages(options: EditorImagesOptions): EditorImages {
  const kept = options.kept === undefined ? pageKeptFiles() : options.kept;
  const container: ImageContainer = { kind: options.kind, id: options.containerId };
  const uploads = new Map<string, UploadState>();
  const listeners = new Set<() => void>();
  let binding: ImageBinding | null = null;
  let currentView: EditorView | null = null;

  const changed = () => listeners.forEach((l) => l());

  const setState = (id: string, state: UploadState | undefined) => {
    if (state) uploads.set(id, state);
    else uploads.delete(id);
    changed();
  };

  const refuse = (reason: string, name: string) => {
    showErrorToast(refusalText(reason, name));
    binding?.onRefused?.(reason, name);
  };

  const removeNode = (id: string) => {
    const view = currentView;
    if (!view || view.isDestroyed) return;
    const at = findImage(view, id);
    if (at) view.dispatch(view.state.tr.delete(at.pos, at.pos + at.size));
  };

  const upload = (id: string, file: { name: string; type: string; bytes: ArrayBuffer }, preview?: string) => {
    setState(id, { phase: 'uploading', preview });
    const bound = binding;
    void uploadImage({
      id,
      container,
      fileName: file.name,
      fileType: file.type,
      bytes: file.bytes,
      ready: () => (bound ? bound.ready() : Promise.resolve()),
      saved: () => (bound ? bound.saved() : Promise.resolve()),
      onProcessing: () => setState(id, { phase: 'processing', preview: uploads.get(id)?.preview }),
      kept,
    }).then((outcome) => {
      // The node goes before its upload state, so its view never asks for an image that was refused.
      if (outcome.kind === 'refused') removeNode(id);
      setState(id, undefined);
      if (outcome.kind === 'refused') refuse(outcome.reason, file.name);
    });
  };

  const addFiles = (view: EditorView, files: readonly File[], at: number) => {
    currentView = view;
    let pos = at;
    for (const file of files) {
      if (!isImageFile(file)) {
        refuse('unsupported_type', file.name);
        continue;
      }
      const id = crypto.randomUUID();
      // Marked as uploading before the node exists, so its view shows the placeholder and never asks for it.
      setState(id, { phase: 'uploading' });
      const type = view.state.schema.nodes[EditorImage.name];
      const node = type.create({ id });
      // The gap between blocks nearest to the point: before or after the block it falls in.
      const where = dropPoint(view.state.doc, Math.min(pos, view.state.doc.content.size), new Slice(Fragment.from(node), 0, 0)) ?? view.state.doc.content.size;
      view.dispatch(view.state.tr.insert(where, node));
      pos = where + 1;
      addOne(view, id, file).catch((reason) => {
        logger.warn('[IMAGES] an image could not be read', { id: shortId(id), error: errorText(reason) });
        removeNode(id);
        setState(id, undefined);
        refuse('failed', file.name);
      });
    }
  };

  const addOne = async (view: EditorView, id: string, file: File) => {
    const [bytes, measured] = await Promise.all([file.arrayBuffer(), measure(file)]);
    if (measured) setState(id, { phase: 'uploading', preview: measured.preview });
    if (measured && !view.isDestroyed) {
      const at = findImage(view, id);
      if (at) {
        const size = scaledSize(measured.width, measured.height);
        const tr = view.state.tr.setNodeMarkup(at.pos, undefined, { id, alt: null, ...size }).setMeta('addToHistory', false);
        view.dispatch(tr);
      }
    }
    if (kept && options.userId) {
      const record: KeptFile = {
        id,
        userId: options.userId,
        container,
        bytes,
        fileName: file.name,
        fileType: file.type,
        keptAt: Date.now(),
      };
      await kept.keep(record).catch((reason) => logger.warn('[IMAGES] kept-file store failed; the upload goes on without it', { error: errorText(reason) }));
    }
    upload(id, { name: file.name, type: file.type, bytes }, measured?.preview);
  };

  const extensions: Extensions = [];
  const service: EditorImages = {
    extensions,
    dropFiles(view, files, x, y) {
      const pos = view.posAtCoords({ left: x, top: y })?.pos ?? view.state.selection.to;
      addFiles(view, files, pos);
    },
    addAtCursor(view, files) {
      addFiles(view, files, view.state.selection.to);
    },
    addFiles(view, files, pos) {
      addFiles(view, files, pos);
    },
    bind(next) {
      binding = next;
      return () => {
        if (binding === next) binding = null;
      };
    },
    pending: () => uploads.size > 0,
    async resume(view) {
      currentView = view;
      if (!kept || !options.userId) return;
      let files: KeptFile[];
      try {
        files = await kept.listFor(options.userId, container);
      } catch (reason) {
        logger.warn('[IMAGES] kept files could not be listed; nothing resumed', { error: errorText(reason) });
        return;
      }
      const present = idsInDocument(view);
      for (const file of files) {
        if (isExpired(file) || !present.has(file.id)) {
          await kept.forget(file.id).catch(() => {});
          continue;
        }
        if (uploads.has(file.id)) continue;
        logger.info('[IMAGES] resuming a kept upload', { id: shortId(file.id) });
        upload(file.id, { name: file.fileName, type: file.fileType, bytes: file.bytes });
      }
    },
    uploadState: (id) => uploads.get(id),
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    dispose() {
      currentView = null;
      listeners.clear();
    },
  };
  // The node views read this editor's upload states; the plugin takes pasted and dropped files.
  extensions.push(
    EditorImage.configure({ images: service }),
    Extension.create({
      name: 'editorImageFiles',
      addProseMirrorPlugins: () => [
        new Plugin({
          key: new PluginKey('editorImageFiles'),
          props: {
            handlePaste: (view, event) => {
              const files = Array.from(event.clipboardData?.files ?? []);
              if (files.length === 0) return false;
              service.addAtCursor(view, files);
              return true;
            },
            handleDrop: (view, event, _slice, moved) => {
              const files = Array.from(event.dataTransfer?.files ?? []);
              if (moved || files.length === 0) return false;
              event.preventDefault();
              service.dropFiles(view, files, event.clientX, event.clientY);
              return true;
            },
          },
        }),
      ],
    }),
  );
  return service;
}
