// The recordings of one note editor: the capability, the note's list and the blocks' states, the
// adding of audio files, the transcription and the card actions. The node views and the cards below
// the toolbar read it through subscribe/snapshot; everything that goes wrong shows in the status toast.
//
//   const recordings = createNoteRecordings({ noteId, ensureCreated: () => saver.ensureCreated() });
//   recordings.attach(editor)   // when the editor exists; detach() when it goes
//   recordings.addFiles(view, files, 'note' | 'window', pos?)
import type { Editor } from '@tiptap/core';
import { Fragment, Slice } from '@tiptap/pm/model';
import { dropPoint } from '@tiptap/pm/transform';
import type { EditorView } from '@tiptap/pm/view';
import { toast } from 'sonner';
import { registerSignOutCleanup, subscribeAuth } from '../../../state';
import { cleanHtml } from '../../../editor';
import { logger, shortId } from '../../../core';
import { getLocale, t } from '../../../i18n';
import {
  confirmUpload,
  deleteRecording,
  downloadRecording,
  errorMessage,
  listRecordings,
  prepareRecording,
  readCapability,
  readRecording,
  transcribe,
  type Capability,
  type Recording,
} from './api';
import { checkAudioFile, type AudioSource } from './audioChecks';
import { createPoller, type Poller } from './polling';
import { fitsNote, transcriptHtml } from './transcript';
import { uploadAudio } from './upload';

export const RECORDING_NODE = 'noteRecording';
export const MAX_FOREIGN_READS = 20;
export const STATUS_TOAST_MS = 6000;

export type BlockState =
  { kind: 'loading' } | { kind: 'card'; recording: Recording; foreign: boolean } | { kind: 'unavailable' } | { kind: 'deleted' } | { kind: 'offline' };

export interface UploadProgress {
  phase: 'uploading' | 'checking';
  percent: number;
}

export interface Snapshot {
  // null while the capability is asked; false when recordings are off for this editor.
  on: boolean | null;
  languages: readonly string[];
  list: readonly Recording[] | null;
  listFailed: boolean;
  version: number;
}

export interface NoteRecordings {
  subscribe(listener: () => void): () => void;
  snapshot(): Snapshot;
  attach(editor: Editor): void;
  detach(): void;
  retry(): void;
  // Whether audio files are taken at all (recordings are on).
  accepting(): boolean;
  addFiles(view: EditorView, files: readonly File[], source: AudioSource, pos?: number | null): void;
  blockState(id: string): BlockState;
  upload(id: string): UploadProgress | undefined;
  busy(id: string): boolean;
  // Recordings of the note with no block in the text: the cards below the toolbar.
  loose(): Recording[];
  transcribe(id: string, language: string): Promise<void>;
  insertTranscript(id: string): void;
  copyTranscript(id: string): Promise<void>;
  download(id: string): Promise<void>;
  remove(id: string): Promise<void>;
  // One audio element per recording, kept while its block is drawn again.
  audio(id: string): HTMLAudioElement;
}

export interface NoteRecordingsOptions {
  noteId: string;
  ensureCreated: () => Promise<boolean>;
  noteExists: () => boolean;
}

export function showStatus(text: string): void {
  toast(text, { id: 'note-recordings', duration: STATUS_TOAST_MS, closeButton: true });
}

function idsInText(editor: Editor | null): string[] {
  const ids: string[] = [];
  editor?.state.doc.descendants((node) => {
    if (node.type.name === RECORDING_NODE && node.attrs.id) ids.push(node.attrs.id as string);
  });
  return ids;
}

const awaits = (r: Recording) => r.status === 'awaiting_upload' || r.status === 'submitted';

export function createNoteRecordings(options: NoteRecordingsOptions): NoteRecordings {
  const listeners = new Set<() => void>();
  const uploads = new Map<string, UploadProgress>();
  const busy = new Set<string>();
  const deleted = new Set<string>();
  const foreign = new Map<string, Recording | 'unavailable' | 'loading'>();
  const players = new Map<string, HTMLAudioElement>();
  let foreignReads = 0;
  let state: Snapshot = { on: null, languages: [], list: null, listFailed: false, version: 0 };
  let editor: Editor | null = null;
  let poller: Poller | null = null;
  let listCounter = 0;
  let lastCaret: number | null = null;
  let gone = false;
  // The sign-out hooks of the attached editor: the list is the person's, so its reading ends with them.
  let signOutHooks: (() => void)[] = [];
  // Set once ensureCreated answered: the note exists before the page has heard of it.
  let exists = false;
  const noteExists = () => exists || options.noteExists();

  const changed = (patch: Partial<Snapshot> = {}) => {
    state = { ...state, ...patch, version: state.version + 1 };
    listeners.forEach((l) => l());
  };

  const readForeign = () => {
    if (!state.list) return;
    const mine = new Set(state.list.map((r) => r.id));
    for (const id of idsInText(editor)) {
      if (mine.has(id) || foreign.has(id) || deleted.has(id)) continue;
      if (foreignReads >= MAX_FOREIGN_READS) {
        foreign.set(id, 'unavailable');
        continue;
      }
      foreignReads++;
      foreign.set(id, 'loading');
      readRecording(id)
        .then((r) => foreign.set(id, r ?? 'unavailable'))
        .catch(() => foreign.set(id, 'unavailable'))
        .finally(() => changed());
    }
  };

  const refresh = async () => {
    if (gone || state.on !== true || !noteExists()) return;
    const mine = ++listCounter;
    try {
      const list = await listRecordings(options.noteId);
      if (gone || mine !== listCounter) return;
      changed({ list, listFailed: false });
      readForeign();
      poller?.settle(list.some(awaits));
    } catch (reason) {
      if (gone || mine !== listCounter) return;
      logger.warn('[RECORDINGS] the list could not be read', { note: shortId(options.noteId), error: String(reason) });
      changed({ listFailed: true });
      poller?.settle(false);
    }
  };

  const askCapability = async () => {
    changed({ on: null });
    let capability: Capability | null;
    try {
      capability = await readCapability();
    } catch {
      capability = null;
    }
    if (gone) return;
    const on = capability !== null && capability.enabled;
    changed({ on, languages: capability?.languages ?? [], listFailed: !on });
    if (on) await refresh();
  };

  const insertBlock = (view: EditorView, id: string, pos: number | null): number => {
    const type = view.state.schema.nodes[RECORDING_NODE];
    const node = type.create({ id });
    const at = pos ?? (view.hasFocus() ? view.state.selection.to : view.state.doc.content.size);
    const where = dropPoint(view.state.doc, Math.min(at, view.state.doc.content.size), new Slice(Fragment.from(node), 0, 0)) ?? view.state.doc.content.size;
    view.dispatch(view.state.tr.insert(where, node));
    return where + node.nodeSize;
  };

  const addOne = async (view: EditorView, file: File, mimeType: string, pos: number | null): Promise<number | null> => {
    if (!(await options.ensureCreated().catch(() => false))) {
      showStatus(t('notes.recordings.noteNotSaved'));
      return null;
    }
    exists = true;
    const id = crypto.randomUUID();
    let signedUrl: string;
    try {
      signedUrl = await prepareRecording(options.noteId, { id, fileName: file.name, mimeType, sizeBytes: file.size });
    } catch (reason) {
      showStatus(errorMessage(reason));
      return null;
    }
    uploads.set(id, { phase: 'uploading', percent: 0 });
    const next = view.isDestroyed ? null : insertBlock(view, id, pos);
    changed();
    void refresh();
    try {
      await uploadAudio({
        signedUrl,
        file,
        mimeType,
        onProgress: (percent) => {
          uploads.set(id, { phase: 'uploading', percent });
          changed();
        },
      });
      uploads.set(id, { phase: 'checking', percent: 100 });
      changed();
      await confirmUpload(id);
    } catch (reason) {
      logger.warn('[RECORDINGS] the upload did not finish', { id: shortId(id), error: String(reason) });
      showStatus(errorMessage(reason));
    } finally {
      uploads.delete(id);
      changed();
      void refresh();
    }
    return next;
  };

  const findRecording = (id: string): Recording | null => {
    const own = state.list?.find((r) => r.id === id);
    if (own) return own;
    const other = foreign.get(id);
    return typeof other === 'object' ? other : null;
  };

  const removeBlocks = (id: string) => {
    if (!editor || editor.isDestroyed) return;
    const ranges: [number, number][] = [];
    editor.state.doc.descendants((node, pos) => {
      if (node.type.name === RECORDING_NODE && node.attrs.id === id) ranges.push([pos, pos + node.nodeSize]);
    });
    if (ranges.length === 0) return;
    const tr = editor.state.tr;
    for (const [from, to] of ranges.reverse()) tr.delete(from, to);
    editor.view.dispatch(tr);
  };

  const withBusy = async (id: string, work: () => Promise<void>) => {
    busy.add(id);
    changed();
    try {
      await work();
    } catch (reason) {
      showStatus(errorMessage(reason));
    } finally {
      busy.delete(id);
      changed();
    }
  };

  const onSelection = () => {
    if (editor && !editor.isDestroyed && editor.isFocused) lastCaret = editor.state.selection.to;
  };

  const service: NoteRecordings = {
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    snapshot: () => state,
    attach(next) {
      editor = next;
      gone = false;
      next.on('selectionUpdate', onSelection);
      poller = createPoller(() => void refresh());
      // Stopped before the sign-out drops the token, and when the session ended elsewhere.
      let signedIn: boolean | null = null;
      signOutHooks = [
        registerSignOutCleanup('note recordings', () => service.detach()),
        subscribeAuth(({ user }) => {
          if (signedIn === true && user === null) service.detach();
          signedIn = user !== null;
        }),
      ];
      void askCapability();
    },
    detach() {
      gone = true;
      signOutHooks.forEach((unhook) => unhook());
      signOutHooks = [];
      editor?.off('selectionUpdate', onSelection);
      editor = null;
      poller?.stop();
      poller = null;
      players.forEach((p) => p.pause());
      players.clear();
    },
    retry: () => void askCapability(),
    accepting: () => state.on === true,
    addFiles(view, files, source, pos = null) {
      void (async () => {
        let at = pos;
        for (const file of files) {
          // With recordings off, audio is refused like any file that is not an image.
          const check = state.on === true ? checkAudioFile(file, source) : checkAudioFile({ name: '', size: file.size }, source);
          if (!check.ok) {
            showStatus(check.text);
            continue;
          }
          const next = await addOne(view, file, check.mimeType, at);
          if (next !== null && at !== null) at = next;
        }
      })();
    },
    blockState(id) {
      if (deleted.has(id)) return { kind: 'deleted' };
      if (state.on === false || state.listFailed) return { kind: 'offline' };
      const own = state.list?.find((r) => r.id === id);
      if (own) {
        if (own.status === 'canceled') return { kind: 'deleted' };
        if (own.status === 'expired') return { kind: 'unavailable' };
        return { kind: 'card', recording: own, foreign: false };
      }
      if (uploads.has(id) || state.list === null) return { kind: 'loading' };
      const other = foreign.get(id);
      if (other === undefined || other === 'loading') return { kind: 'loading' };
      if (other === 'unavailable' || other.status === 'canceled' || other.status === 'expired') return { kind: 'unavailable' };
      return { kind: 'card', recording: other, foreign: true };
    },
    upload: (id) => uploads.get(id),
    busy: (id) => busy.has(id),
    loose() {
      if (state.on !== true || !state.list) return [];
      const shown = new Set(idsInText(editor));
      return state.list.filter((r) => !shown.has(r.id) && r.status !== 'canceled' && !deleted.has(r.id));
    },
    transcribe: (id, language) =>
      withBusy(id, async () => {
        await transcribe(id, language, getLocale() === 'en' ? 'en' : 'de');
        await refresh();
      }),
    insertTranscript(id) {
      const recording = findRecording(id);
      if (!editor || editor.isDestroyed || !recording?.text) return;
      const html = transcriptHtml(recording);
      if (!fitsNote(editor.getHTML(), html)) {
        showStatus(t('notes.recordings.tooLong'));
        return;
      }
      let at = lastCaret;
      if (at === null) {
        editor.state.doc.descendants((node, pos) => {
          if (at === null && node.type.name === RECORDING_NODE && node.attrs.id === id) at = pos + node.nodeSize;
        });
      }
      const content = cleanHtml(html, 'note');
      const chain = editor.chain();
      (at === null ? chain.focus('end') : chain.setTextSelection(Math.min(at, editor.state.doc.content.size))).insertContent(content).run();
    },
    copyTranscript: async (id) => {
      const text = findRecording(id)?.text;
      if (!text) return;
      try {
        await navigator.clipboard.writeText(text);
        showStatus(t('notes.recordings.copied'));
      } catch {
        showStatus(t('notes.recordings.errors.network'));
      }
    },
    download: (id) =>
      withBusy(id, async () => {
        const recording = findRecording(id);
        if (recording) await downloadRecording(recording);
      }),
    remove: (id) =>
      withBusy(id, async () => {
        await deleteRecording(id);
        deleted.add(id);
        players.get(id)?.pause();
        removeBlocks(id);
        await refresh();
      }),
    audio(id) {
      let player = players.get(id);
      if (!player) {
        player = new Audio();
        player.preload = 'metadata';
        players.set(id, player);
      }
      return player;
    },
  };
  return service;
}
