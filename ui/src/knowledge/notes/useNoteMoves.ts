// The moves of a note between its page and the dock, and opening notes from the lists. A note leaves
// its editor only once that editor could save it: every move asks the move check first.
import { useCallback } from 'react';
import { useLocation, useNavigate } from 'react-router-dom';
import {
  dockedItem,
  NOTES_LANE,
  openItemDestination,
  openModeFor,
  previousPanelHost,
  readStoredMode,
  returnAddresses,
  storeOpenMode,
  withDock,
  withoutDock,
} from '../../hubItems';
import { editorRegistry } from '../../hubItems';
import { moveCheck } from '../../hubItems';
import { newNotes } from './newNote';

export function useNoteMoves() {
  const navigate = useNavigate();
  const location = useLocation();
  const { pathname, search } = location;

  // "Open beside the app": on the address the page was expanded from, else the last hub or chat.
  const minimise = useCallback(
    async (id: string, returnAddress: string | null) => {
      storeOpenMode('minimised');
      if (!(await moveCheck(editorRegistry, id))) return;
      navigate(withDock(returnAddress ?? previousPanelHost() ?? NOTES_LANE, 'note', id));
    },
    [navigate],
  );

  const expand = useCallback(
    async (id: string) => {
      storeOpenMode('expanded');
      if (!(await moveCheck(editorRegistry, id))) return;
      returnAddresses.hold(id, withoutDock(pathname, search));
      navigate(`/notes/${id}`);
    },
    [navigate, pathname, search],
  );

  const closeDock = useCallback(
    async (id: string) => {
      if (!(await moveCheck(editorRegistry, id))) return;
      navigate(withoutDock(pathname, search), { replace: true });
    },
    [navigate, pathname, search],
  );

  // The docked note gives way to another one at the same place.
  const dockOther = useCallback(
    async (from: string, to: string) => {
      if (!(await moveCheck(editorRegistry, from))) return;
      navigate(withDock(`${pathname}${search}`, 'note', to), { replace: true });
    },
    [navigate, pathname, search],
  );

  // "New note"; from the dock the docked note is released first.
  const newNote = useCallback(
    async (from?: string) => {
      if (from && !(await moveCheck(editorRegistry, from))) return;
      const address = newNotes.open();
      if (address) navigate(address);
    },
    [navigate],
  );

  // A row of a list opens the note in the current open mode; a docked note is released first.
  const openNote = useCallback(
    async (id: string) => {
      const mode = openModeFor('note', pathname, search, readStoredMode());
      const docked = dockedItem(search);
      if (docked && docked.id !== id && !(await moveCheck(editorRegistry, docked.id))) return;
      const { to, replace } = openItemDestination('note', id, mode, pathname, search);
      navigate(to, { replace });
    },
    [navigate, pathname, search],
  );

  return { minimise, expand, closeDock, dockOther, newNote, openNote };
}
