// The note at its page (`/notes/<id>`) and in the dock (`note=<id>` beside the knowledge hub or a chat).
import { ChevronDown, ChevronUp, Maximize2, X } from 'lucide-react';
import { useState, type ReactNode } from 'react';
import { useLocation, useNavigate, useParams } from 'react-router-dom';
import { useOrg } from '../../state';
import { SidePanelLayout } from '../../files';
import { t } from '../../i18n';
import { ShownBoundary } from '../../widgets';
import { dockedItem, readItemId, returnAddresses, withoutDock } from '../../hubItems';
import { useLeavingNavigate } from '../../hubItems';
import { useNotes } from './NotesProvider';
import { useNoteMoves } from './useNoteMoves';
import { lazyView } from '../../widgets';

// The note and the document come with their editor, loaded when the first one is shown.
const NoteView = lazyView(() => import('./NotePage').then((m) => m.NoteView));
const DocumentDock = lazyView(() => import('../documentViews/DocumentViews').then((m) => m.DocumentDock));

export function NotePageRoute() {
  const { id = '' } = useParams();
  const noteId = readItemId(id) ?? id;
  const location = useLocation();
  const isNew = new URLSearchParams(location.search).get('new') === '1';
  const { state: orgs } = useOrg();
  return (
    <section data-view="note" data-note-id={noteId} className="flex h-full min-h-0 w-full flex-col">
      <NotePageBody key={noteId} noteId={noteId} isNew={isNew} organizationId={orgs.activeOrg?.id ?? null} />
    </section>
  );
}

function NotePageBody({ noteId, isNew, organizationId }: { noteId: string; isNew: boolean; organizationId: string | null }) {
  const navigate = useNavigate();
  const leave = useLeavingNavigate();
  const moves = useNoteMoves();
  // The address a docked note was expanded from is this page's, once.
  const [returnAddress] = useState(() => returnAddresses.claim(noteId));
  return (
    <div className="mx-auto flex min-h-0 w-full max-w-4xl flex-1 flex-col">
      <ShownBoundary area="note" resetKey={noteId} onBack={() => navigate('/notes')}>
        <NoteView
          noteId={noteId}
          isNew={isNew}
          organizationId={organizationId}
          density="page"
          onLeave={() => navigate('/notes')}
          onBackToNotes={() => leave('/notes')}
          onCreated={() => navigate(`/notes/${noteId}`, { replace: true })}
          onNewNote={() => void moves.newNote()}
          onMinimise={() => void moves.minimise(noteId, returnAddress)}
        />
      </ShownBoundary>
    </div>
  );
}

function DockButton({
  label,
  action,
  disabled,
  onClick,
  children,
}: {
  label: string;
  action: string;
  disabled?: boolean;
  onClick: () => void;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      data-action={action}
      aria-label={label}
      title={label}
      disabled={disabled}
      className="flex h-8 w-8 items-center justify-center rounded hover:bg-gray-100 disabled:opacity-30"
      onClick={onClick}
    >
      {children}
    </button>
  );
}

export function NoteDock({ noteId, stepping }: { noteId: string; stepping: boolean }) {
  const moves = useNoteMoves();
  const notes = useNotes();
  const { state: orgs } = useOrg();
  const index = stepping ? notes.notes.findIndex((n) => n.id === noteId) : -1;
  const previous = index > 0 ? notes.notes[index - 1].id : null;
  const next = index >= 0 && index + 1 < notes.notes.length ? notes.notes[index + 1].id : null;
  return (
    <aside aria-label={t('notes.dock.label')} data-note-dock={noteId} className="flex h-full min-h-0 flex-col border-l">
      <header className="flex items-center gap-1 border-b px-2 py-1">
        <h2 className="flex-1 px-2 text-sm font-semibold">{t('notes.dock.label')}</h2>
        <DockButton
          label={t('notes.previousNote')}
          action="previous-note"
          disabled={!previous}
          onClick={() => previous && void moves.dockOther(noteId, previous)}
        >
          <ChevronUp size={16} />
        </DockButton>
        <DockButton label={t('notes.nextNote')} action="next-note" disabled={!next} onClick={() => next && void moves.dockOther(noteId, next)}>
          <ChevronDown size={16} />
        </DockButton>
        <DockButton label={t('notes.dock.expand')} action="expand" onClick={() => void moves.expand(noteId)}>
          <Maximize2 size={16} />
        </DockButton>
        <DockButton label={t('notes.dock.close')} action="close-dock" onClick={() => void moves.closeDock(noteId)}>
          <X size={16} />
        </DockButton>
      </header>
      <ShownBoundary area="note-dock" resetKey={noteId} onBack={() => void moves.closeDock(noteId)} backLabel={t('common.close')}>
        <NoteView
          key={noteId}
          noteId={noteId}
          isNew={false}
          organizationId={orgs.activeOrg?.id ?? null}
          density="panel"
          onLeave={() => void moves.closeDock(noteId)}
          onBackToNotes={() => void moves.closeDock(noteId)}
          onNewNote={() => void moves.newNote(noteId)}
          onMissing={() => void moves.closeDock(noteId)}
        />
      </ShownBoundary>
    </aside>
  );
}

// A panel host (the knowledge hub, a chat) with the docked note or document beside it.
export function WithNoteDock({ children }: { children: ReactNode }) {
  const location = useLocation();
  const docked = dockedItem(location.search);
  const panel =
    docked?.kind === 'note' ? (
      <NoteDock noteId={docked.id} stepping={location.pathname === '/knowledge'} />
    ) : docked?.kind === 'document' ? (
      <DocumentDock documentId={docked.id} />
    ) : null;
  const navigate = useNavigate();
  // The dock fails on its own (its header included); the host beside it stays.
  const guarded = panel && (
    <ShownBoundary
      area="dock"
      resetKey={location.search}
      onBack={() => navigate(withoutDock(location.pathname, location.search))}
      backLabel={t('common.close')}
    >
      {panel}
    </ShownBoundary>
  );
  // One tree with or without the dock, so the host is not built anew when a note docks.
  return <SidePanelLayout main={children} panel={guarded} overlayWhenNarrow />;
}
