// The note page: one note in the rich-text editor, filling the main area (density "page") or the side
// panel of the dock (density "panel"). It holds the note against the draft sweep while shown, opens it
// from the server with any local draft, and saves it through the note's autosave engine.
import type { Editor, Extensions } from '@tiptap/core';
import { Minimize2, Plus } from 'lucide-react';
import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { useAuth } from '../../state';
import { bindAutosaver } from '../autosave/binding';
import { autosaveErrorKey } from '../autosave/errors';
import { errorText } from '../../core';
import { logger, shortId } from '../../core';
import { cleanLongHtml, createEditorImages, RichTextEditor, type ToolbarControl } from '../../editor';
import { t } from '../../i18n';
import { editorRegistry, type EditorRegistry } from '../../hubItems';
import { useNotes } from './NotesProvider';
import { newNotes } from './newNote';
import { NoteSaver, type NoteSaverState } from './noteSaver';
import { openNote, type Opening } from './openNote';
import { book, noteCache } from './runtime';
import { useNoteRecordings } from './recordings';
import { oneLine, titleKeyMovesToBody } from './titleField';
import { isEmptyNote, plainText, type Note, type NoteDraft } from './types';

export type NoteDensity = 'page' | 'panel';

export interface NotePageProps {
  noteId: string;
  isNew: boolean;
  // The active organisation; a note of another one leaves the view.
  organizationId: string | null;
  density: NoteDensity;
  registry?: EditorRegistry;
  // The editor's own nodes added by other features (the recording block).
  extensions?: Extensions;
  onLeave: () => void;
  onBackToNotes: () => void;
  // A new note was saved for the first time.
  onCreated?: () => void;
  onNewNote: () => void;
  // "Open beside the app"; offered for an existing note only.
  onMinimise?: () => void;
  // The note does not exist (the dock closes instead of showing the missing text).
  onMissing?: () => void;
}

// A stored text above the limit is cleaned block by block; it stays unsaved until it is shorter.
const normalize = (html: string) => cleanLongHtml(html, 'note');

export function NoteSkeleton() {
  return (
    <div data-testid="note-page-skeleton" data-note-loading="" className="flex flex-col gap-3 p-2" aria-busy="true">
      <div className="h-8 w-1/2 animate-pulse rounded bg-gray-100" />
      <div className="h-40 animate-pulse rounded bg-gray-100" />
    </div>
  );
}

// The title, a line break and the body's plain text, through the clipboard.
async function copyForSafekeeping(title: string, editor: Editor | null, html: string): Promise<void> {
  const body = editor && !editor.isDestroyed ? editor.getText({ blockSeparator: '\n' }) : plainText(html);
  await navigator.clipboard.writeText(`${title}\n${body}`);
}

interface EditorViewProps extends NotePageProps {
  organizationId: string;
  initial: Note | null;
  recovered: NoteDraft | null;
  openedAsNew: boolean;
  // The note came from the cache: a read confirms it.
  confirmRead: boolean;
  onReload: () => void;
}

function NoteEditorView(props: EditorViewProps) {
  const { noteId, organizationId, initial, recovered, openedAsNew, density, registry = editorRegistry } = props;
  const notes = useNotes();
  const { state: auth } = useAuth();
  const latest = useRef(props);
  latest.current = props;
  const notesRef = useRef(notes);
  notesRef.current = notes;
  const titleRef = useRef<HTMLTextAreaElement>(null);
  const editorRef = useRef<Editor | null>(null);
  const [state, setState] = useState<NoteSaverState | null>(null);
  const [created, setCreated] = useState(initial !== null || (recovered?.baseRevision ?? null) !== null);
  const [title, setTitle] = useState<string | null>(null);
  // A newer version replacing the shown one builds the editor anew with it.
  const [build, setBuild] = useState(0);
  const [saver] = useState(
    () =>
      new NoteSaver({
        noteId,
        organizationId,
        initial,
        recovered,
        book,
        cache: noteCache,
        normalize,
        onState: setState,
        onCreated: () => {
          setCreated(true);
          latest.current.onCreated?.();
        },
        onSaved: (note) => notesRef.current.noteSaved(note),
        onReplaced: (fields) => {
          setTitle(fields.title);
          setBuild((n) => n + 1);
        },
        onMissing: () => latest.current.onMissing?.(),
      }),
  );
  const images = useMemo(() => createEditorImages({ kind: 'note', containerId: noteId, userId: auth.user?.id ?? null }), [noteId, auth.user?.id]);
  const createdRef = useRef(created);
  createdRef.current = created;
  const recordings = useNoteRecordings({ noteId, ensureCreated: () => saver.ensureCreated(), noteExists: () => createdRef.current });
  const extensions = useMemo(() => [...recordings.extensions, ...(props.extensions ?? [])], [recordings, props.extensions]);
  const shownTitle = title ?? saver.openingText.title;

  const focusTitle = (select: boolean) => {
    const field = titleRef.current;
    if (!field) return;
    field.focus();
    if (select) field.select();
    else field.setSelectionRange(field.value.length, field.value.length);
  };

  useEffect(() => {
    const unbind = bindAutosaver(saver);
    const unsubscribe = notesRef.current.changes.subscribe((event) => saver.onFeed(event));
    const unbindImages = images.bind({
      ready: async () => {
        if (!(await saver.ensureCreated())) throw new Error('the note could not be created');
      },
      saved: () => saver.flush(),
    });
    const unregisterTitle = notesRef.current.registerTitleEditor(noteId, { focusAndSelect: () => focusTitle(true) });
    const unregister = registry.registerEditor(noteId, {
      flush: () => saver.flush(),
      isClean: () => saver.isClean(),
      isTooLong: () => saver.state.error === 'too_large',
      focusTitle: () => focusTitle(true),
    });
    const unshow = openedAsNew
      ? newNotes.show({
          noteId,
          // An empty new note is never created, so no edit of it is pending either.
          isUntouched: () => saver.state.revision === null && isEmptyNote(saver.values),
          focusTitle: () => focusTitle(false),
        })
      : () => {};
    return () => {
      unshow();
      unregister();
      unregisterTitle();
      unbindImages();
      unsubscribe();
      unbind();
    };
  }, [saver, images, noteId, registry, openedAsNew]);

  useEffect(() => () => images.dispose(), [images]);

  useEffect(() => {
    if (latest.current.confirmRead) void saver.reread();
  }, [saver]);

  // A new page with nothing loaded starts in the title.
  useEffect(() => {
    if (openedAsNew && !recovered) titleRef.current?.focus();
  }, [openedAsNew, recovered]);

  // The title grows with its wrapped lines.
  useEffect(() => {
    const field = titleRef.current;
    if (!field) return;
    field.style.height = 'auto';
    field.style.height = `${field.scrollHeight}px`;
  }, [shownTitle]);

  const onTitleKey = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    const field = e.currentTarget;
    const lineHeight = parseFloat(getComputedStyle(field).lineHeight) || 32;
    const caret = {
      atEnd: field.selectionStart === field.value.length && field.selectionEnd === field.value.length,
      singleLine: field.scrollHeight < lineHeight * 1.5,
    };
    const composing = e.nativeEvent.isComposing || e.keyCode === 229;
    if (e.key === 'Enter' && composing) return;
    if (e.key === 'Enter') e.preventDefault();
    const key = { key: e.key, shiftKey: e.shiftKey, altKey: e.altKey, ctrlKey: e.ctrlKey, metaKey: e.metaKey, isComposing: composing };
    if (!titleKeyMovesToBody(key, caret)) return;
    e.preventDefault();
    editorRef.current?.chain().focus('start').run();
  };

  const loadNewer = async () => {
    try {
      await copyForSafekeeping(saver.values.title, editorRef.current, saver.values.contentHtml);
    } catch (reason) {
      // Without the copy the person's text would be lost: it stays, and the newer version waits.
      logger.warn('[NOTES] the text could not be copied; the newer version is not loaded', { id: shortId(noteId), error: errorText(reason) });
      return;
    }
    const taken = await saver.loadNewer();
    if (!taken) latest.current.onReload();
  };

  const current = state ?? saver.state;
  const error = current.error;
  const newNoteControl: ToolbarControl = {
    key: 'new-note',
    label: t('notes.newNote'),
    onSelect: () => latest.current.onNewNote(),
    render: () => (
      <button
        type="button"
        data-action="new-note"
        aria-label={t('notes.newNote')}
        title={t('notes.newNote')}
        className="flex h-8 w-8 items-center justify-center rounded hover:bg-gray-100"
        onClick={() => latest.current.onNewNote()}
      >
        <Plus size={16} />
      </button>
    ),
  };
  const trailing: ToolbarControl[] =
    props.onMinimise && created
      ? [
          {
            key: 'minimise',
            label: t('notes.openBeside'),
            onSelect: () => latest.current.onMinimise?.(),
            render: () => (
              <button
                type="button"
                data-action="minimise"
                aria-label={t('notes.openBeside')}
                title={t('notes.openBeside')}
                className="flex h-8 w-8 items-center justify-center rounded hover:bg-gray-100"
                onClick={() => latest.current.onMinimise?.()}
              >
                <Minimize2 size={16} />
              </button>
            ),
          },
        ]
      : [];

  return (
    <div
      data-note-editor=""
      data-saving={current.saving ? 'true' : 'false'}
      data-dirty={current.dirty ? 'true' : 'false'}
      data-revision={current.revision ?? ''}
      data-created={created ? 'true' : 'false'}
      className="flex min-h-0 flex-1 flex-col"
    >
      <RichTextEditor
        key={build}
        kind="note"
        content={saver.values.contentHtml}
        onChange={(html) => saver.setContent(html)}
        images={images}
        leading={newNoteControl}
        trailing={trailing}
        extensions={extensions}
        audio={recordings.audio}
        belowToolbar={recordings.belowToolbar}
        onArrowUpAtTop={() => focusTitle(false)}
        onEditor={(editor) => {
          editorRef.current = editor;
          recordings.onEditor(editor);
        }}
        className={density === 'page' ? 'min-h-0 flex-1' : 'min-h-0 flex-1 text-sm'}
      />
      <textarea
        ref={titleRef}
        rows={1}
        data-note-title=""
        aria-label={t('notes.titleAria')}
        placeholder={t('notes.titlePlaceholder')}
        className={`order-first resize-none overflow-hidden bg-transparent font-semibold outline-none focus-visible:ring-2 focus-visible:ring-amber-500 ${density === 'page' ? 'px-8 pt-6 text-2xl' : 'px-4 pt-3 text-lg'}`}
        value={shownTitle}
        onKeyDown={onTitleKey}
        onChange={(e) => {
          const next = oneLine(e.target.value);
          setTitle(next);
          saver.setTitle(next);
        }}
      />
      <div data-note-status="" className="min-h-6 px-8 py-1 text-sm">
        {error === 'conflict' && (
          <div role="alert" data-note-conflict="" className="flex flex-wrap items-center gap-2 text-amber-800">
            <span>{t('notes.errors.conflict')}</span>
            <button type="button" data-keep-mine="" className="rounded border px-2 py-0.5" onClick={() => void saver.keepMine()}>
              {t('notes.errors.keepMine')}
            </button>
            <button type="button" data-load-newer="" className="rounded border px-2 py-0.5" onClick={() => void loadNewer()}>
              {t('notes.errors.loadNewer')}
            </button>
          </div>
        )}
        {error && error !== 'conflict' && (
          <p role="alert" data-note-error={error} className="text-red-700">
            {t(autosaveErrorKey(error, 'notes'))}
          </p>
        )}
        {!error && current.draftFailed && (
          <p role="status" data-draft-warning="" className="text-amber-700">
            {t('notes.errors.draftFailed')}
          </p>
        )}
      </div>
    </div>
  );
}

// Opens the note: holds it against the sweep, waits for the draft book, reads the note and its draft.
export function NoteView(props: NotePageProps) {
  const { noteId, isNew, organizationId, registry = editorRegistry } = props;
  const [opening, setOpening] = useState<(Opening & { confirm?: boolean }) | null>(null);
  const [attempt, setAttempt] = useState(0);
  const [swept, setSwept] = useState(() => book.isSwept(noteId));
  const [loaded, setLoaded] = useState(() => book.loaded);
  const [person, setPerson] = useState(() => book.person);
  // A new note stays new for this view, even once its address loses the mark; it takes the active
  // organisation of the moment it opened.
  const [openedAsNew] = useState(isNew);
  const [openedIn, setOpenedIn] = useState(organizationId);
  if (openedIn === null && organizationId !== null) setOpenedIn(organizationId);
  const latest = useRef(props);
  latest.current = props;

  useEffect(
    () =>
      book.subscribe(() => {
        setSwept(book.isSwept(noteId));
        setLoaded(book.loaded);
        setPerson(book.person);
      }),
    [noteId],
  );

  useEffect(() => {
    if (!loaded) void book.load();
  }, [loaded, person]);

  // The page holds the note from before it reads the draft until it closes, so the sweep never sends
  // a draft that this page is about to open.
  useEffect(() => {
    if (swept || !loaded || (openedAsNew && !openedIn)) return;
    const release = book.hold(noteId);
    let current = true;
    // A note in the cache, with no draft and no save under way, shows at once; its editor confirms
    // it with a read.
    const cached = openedAsNew || noteCache.saving(noteId) || book.peek(noteId) !== null ? null : noteCache.peek(noteId);
    if (cached) {
      setOpening({ kind: 'open', initial: cached, recovered: null, organizationId: cached.organizationId, confirm: true });
      return () => {
        current = false;
        release();
      };
    }
    void openNote(noteId, openedAsNew, openedIn, { book, cache: noteCache }).then((o) => {
      if (current) setOpening(o);
    });
    return () => {
      current = false;
      release();
    };
  }, [noteId, openedAsNew, openedIn, swept, loaded, attempt]);

  const showsEditor = !swept && loaded && opening?.kind === 'open';
  // Without an editor the view still holds the note, so a move from it is not refused for nobody.
  useEffect(() => (showsEditor ? undefined : registry.registerPlaceholder(noteId)), [showsEditor, registry, noteId]);

  useEffect(() => {
    if (opening?.kind === 'missing' && props.onMissing) latest.current.onMissing?.();
  }, [opening, props.onMissing]);

  // A loaded note of another organisation than the active one leaves.
  const noteOrganization = opening?.kind === 'open' ? opening.organizationId : null;
  useEffect(() => {
    if (noteOrganization && organizationId && noteOrganization !== organizationId) latest.current.onLeave();
  }, [noteOrganization, organizationId]);

  if (swept || !loaded || !opening || !organizationId) return <NoteSkeleton />;
  if (opening.kind === 'missing') {
    if (props.onMissing) return <NoteSkeleton />;
    return (
      <div data-note-missing="" className="flex flex-col items-start gap-3 p-8">
        <p>{t('notes.notFound')}</p>
        <button type="button" className="rounded border px-3 py-1" onClick={props.onBackToNotes}>
          {t('notes.backToNotes')}
        </button>
      </div>
    );
  }
  if (opening.kind === 'unreadable') {
    return (
      <div data-note-unreadable="" className="flex flex-col items-start gap-3 p-8">
        <p>{t('notes.noteFailedToLoad')}</p>
        <div className="flex gap-2">
          <button
            type="button"
            data-action="note-retry"
            className="rounded bg-gray-900 px-3 py-1 text-white"
            onClick={() => {
              setOpening(null);
              setAttempt((n) => n + 1);
            }}
          >
            {t('common.retry')}
          </button>
          <button type="button" className="rounded border px-3 py-1" onClick={props.onBackToNotes}>
            {t('notes.backToNotes')}
          </button>
        </div>
      </div>
    );
  }
  return (
    <NoteEditorView
      key={attempt}
      {...props}
      organizationId={opening.organizationId}
      initial={opening.initial}
      recovered={opening.recovered}
      openedAsNew={openedAsNew}
      confirmRead={opening.confirm === true}
      onMissing={() => setOpening({ kind: 'missing' })}
      onReload={() => {
        setOpening(null);
        setAttempt((n) => n + 1);
      }}
    />
  );
}
