// A plain note page over the note saving: a title field and a plain-text body (one paragraph per
// line), the save and conflict states and the local-backup warning. It stands at the note's address
// until the rich-text note page replaces it; the saving, drafts and change feed below it are the
// ones that page uses.
import { useEffect, useRef, useState } from 'react';
import { useLocation, useNavigate, useParams } from 'react-router-dom';
import { bindAutosaver } from '../autosave/binding';
import { autosaveErrorKey } from '../autosave/errors';
import { useOrg } from '../app/providers';
import { t } from '../i18n/texts';
import { useNotes } from './NotesProvider';
import { NoteSaver, type NoteSaverState } from './noteSaver';
import { openNote, type Opening } from './openNote';
import { book, noteCache } from './runtime';
import type { NoteDraft, NoteFields, Note } from './types';

const escapeHtml = (text: string) =>
  text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');

export function textToHtml(text: string): string {
  if (text === '') return '';
  return text
    .split('\n')
    .map((line) => `<p>${escapeHtml(line)}</p>`)
    .join('');
}

// The lines of a note's HTML, read through an inert document (nothing of it runs or loads).
export function htmlToText(html: string): string {
  if (html === '') return '';
  const doc = new DOMParser().parseFromString(`<!doctype html><body>${html}`, 'text/html');
  const blocks = [...doc.body.children];
  if (blocks.length === 0) return doc.body.textContent ?? '';
  return blocks.map((b) => b.textContent ?? '').join('\n');
}

async function copyText(fields: NoteFields): Promise<void> {
  const plain = [fields.title, htmlToText(fields.contentHtml)].filter((s) => s !== '').join('\n\n');
  if (typeof ClipboardItem !== 'undefined' && navigator.clipboard?.write) {
    const html = `${fields.title ? `<h1>${escapeHtml(fields.title)}</h1>` : ''}${fields.contentHtml}`;
    await navigator.clipboard.write([
      new ClipboardItem({
        'text/plain': new Blob([plain], { type: 'text/plain' }),
        'text/html': new Blob([html], { type: 'text/html' }),
      }),
    ]);
    return;
  }
  await navigator.clipboard.writeText(plain);
}

interface EditorProps {
  noteId: string;
  organizationId: string;
  initial: Note | null;
  recovered: NoteDraft | null;
}

function PlainNoteEditor({ noteId, organizationId, initial, recovered }: EditorProps) {
  const notes = useNotes();
  const notesRef = useRef(notes);
  notesRef.current = notes;
  const navigate = useNavigate();
  const navigateRef = useRef(navigate);
  navigateRef.current = navigate;
  const titleRef = useRef<HTMLInputElement>(null);
  const [missing, setMissing] = useState(false);
  const [view, setView] = useState<{ title: string; body: string } | null>(null);
  const [state, setState] = useState<NoteSaverState | null>(null);
  const [saver] = useState(
    () =>
      new NoteSaver({
        noteId,
        organizationId,
        initial,
        recovered,
        book,
        cache: noteCache,
        onState: setState,
        // The note exists now: its address no longer marks it new, so a reload reads it.
        onCreated: () => navigateRef.current(`/notes/${noteId}`, { replace: true }),
        onSaved: (note) => notesRef.current.noteSaved(note),
        onReplaced: (fields) => setView({ title: fields.title, body: htmlToText(fields.contentHtml) }),
        onMissing: () => setMissing(true),
      }),
  );
  const shown = view ?? { title: saver.openingText.title, body: htmlToText(saver.openingText.contentHtml) };

  useEffect(() => {
    const unbind = bindAutosaver(saver);
    const unsubscribe = notesRef.current.changes.subscribe((event) => saver.onFeed(event));
    const unregister = notesRef.current.registerTitleEditor(noteId, {
      focusAndSelect: () => {
        titleRef.current?.focus();
        titleRef.current?.select();
      },
    });
    return () => {
      unregister();
      unsubscribe();
      unbind();
    };
  }, [saver, noteId]);

  if (missing) return <p data-note-missing="">{t('notes.notFound')}</p>;
  const current = state ?? saver.state;
  const error = current.error;
  return (
    <div
      data-note-editor=""
      data-saving={current.saving ? 'true' : 'false'}
      data-dirty={current.dirty ? 'true' : 'false'}
      data-revision={current.revision ?? ''}
      className="flex flex-col gap-3"
    >
      {error === 'conflict' && (
        <div role="alert" data-note-conflict="" className="rounded-md border border-amber-300 bg-amber-50 p-3 text-sm">
          <p className="mb-2">{t('notes.errors.conflict')}</p>
          <div className="flex gap-2">
            <button type="button" data-keep-mine="" className="rounded border px-2 py-1" onClick={() => void saver.keepMine()}>
              {t('notes.errors.keepMine')}
            </button>
            <button
              type="button"
              data-load-newer=""
              className="rounded border px-2 py-1"
              onClick={() => void copyText(saver.values).then(() => saver.loadNewer(), () => false)}
            >
              {t('notes.errors.loadNewer')}
            </button>
          </div>
        </div>
      )}
      {error && error !== 'conflict' && (
        <p role="alert" data-note-error={error} className="text-sm text-red-700">
          {t(autosaveErrorKey(error, 'notes'))}
        </p>
      )}
      {!error && current.draftFailed && (
        <p role="status" data-draft-warning="" className="text-sm text-amber-700">
          {t('notes.errors.draftFailed')}
        </p>
      )}
      <input
        ref={titleRef}
        data-note-title=""
        aria-label={t('notes.titleAria')}
        placeholder={t('notes.titlePlaceholder')}
        className="text-2xl font-semibold outline-none"
        value={shown.title}
        onChange={(e) => {
          setView({ ...shown, title: e.target.value });
          saver.setTitle(e.target.value);
        }}
      />
      <textarea
        data-note-body=""
        aria-label={t('notes.bodyAria')}
        placeholder={t('notes.bodyPlaceholder')}
        className="min-h-64 resize-none outline-none"
        value={shown.body}
        onChange={(e) => {
          setView({ ...shown, body: e.target.value });
          saver.setContent(textToHtml(e.target.value));
        }}
      />
    </div>
  );
}

function NoteOpener({ noteId, isNew, organizationId }: { noteId: string; isNew: boolean; organizationId: string | null }) {
  const [opening, setOpening] = useState<Opening | null>(null);
  const [attempt, setAttempt] = useState(0);
  const [swept, setSwept] = useState(() => book.isSwept(noteId));
  const [loaded, setLoaded] = useState(() => book.loaded);
  const [person, setPerson] = useState(() => book.person);
  // A new note stays new for this page, even once its address loses the mark.
  const [openedAsNew] = useState(isNew);

  useEffect(
    () =>
      book.subscribe(() => {
        setSwept(book.isSwept(noteId));
        setLoaded(book.loaded);
        setPerson(book.person);
      }),
    [noteId],
  );

  // Until the person's drafts are known the page waits: a draft must not be missed.
  useEffect(() => {
    if (!openedAsNew && !loaded) void book.load();
  }, [openedAsNew, loaded, person]);

  // The page holds the note from before it reads the draft until it closes, so the sweep never sends
  // a draft that this page is about to open; a note being swept is waited for.
  useEffect(() => {
    if (swept || (!openedAsNew && !loaded)) return;
    const release = book.hold(noteId);
    let current = true;
    void openNote(noteId, openedAsNew, organizationId, { book, cache: noteCache }).then((o) => {
      if (current) setOpening(o);
    });
    return () => {
      current = false;
      release();
    };
  }, [noteId, openedAsNew, organizationId, swept, loaded, attempt]);

  if (swept || !opening) {
    return <div data-note-loading="" className="h-40 animate-pulse rounded bg-gray-100" />;
  }
  if (opening.kind === 'missing') return <p data-note-missing="">{t('notes.notFound')}</p>;
  if (opening.kind === 'unreadable') {
    return (
      <div data-note-unreadable="">
        <p>{t('notes.failedToLoad')}</p>
        <button type="button" className="rounded border px-2 py-1" onClick={() => setAttempt((n) => n + 1)}>
          {t('notes.retry')}
        </button>
      </div>
    );
  }
  return <PlainNoteEditor noteId={noteId} organizationId={opening.organizationId} initial={opening.initial} recovered={opening.recovered} />;
}

export function PlainNotePage() {
  const { id = '' } = useParams();
  const location = useLocation();
  const isNew = new URLSearchParams(location.search).has('new');
  const { state: orgs } = useOrg();
  const organizationId = orgs.activeOrg?.id ?? null;
  if (isNew && !organizationId) return <div data-note-loading="" className="h-40 animate-pulse rounded bg-gray-100" />;
  return (
    <section data-view="note" data-note-id={id} className="mx-auto w-full max-w-3xl p-8">
      <NoteOpener key={id} noteId={id} isNew={isNew} organizationId={organizationId} />
    </section>
  );
}
