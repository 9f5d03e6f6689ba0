// The moves of a document between its page and the dock. Each releases the document's editors
// first; one that cannot save cancels the move, and the document read once more travels with it.
import { useCallback } from 'react';
import { useLocation, useNavigate } from 'react-router-dom';
import { showErrorToast } from '../../state';
import { errorText } from '../../core';
import { logger, shortId } from '../../core';
import { t } from '../../i18n';
import { dockedItem, DOCUMENTS_LANE, previousPanelHost, returnAddresses, storeOpenMode, withDock, withoutDock } from '../../hubItems';
import { editorRegistry, type EditorRegistry } from '../../hubItems';
import { defaultRequest, loadDocument } from './loadDocument';
import { handOver } from './runtime';

export async function releaseForMove(id: string, registry: EditorRegistry = editorRegistry): Promise<boolean> {
  try {
    await registry.release(id);
    return true;
  } catch (reason) {
    logger.warn('[DOCUMENTS] move refused', { id: shortId(id), error: errorText(reason) });
    showErrorToast(t('documentPage.unsavedStays'));
    return false;
  }
}

// The document read once more for the view it moves to.
async function handOn(id: string): Promise<void> {
  const doc = await loadDocument(id, defaultRequest);
  if (typeof doc !== 'string') handOver.give(doc);
}

export function useDocumentMoves() {
  const navigate = useNavigate();
  const { pathname, search } = useLocation();

  const minimise = useCallback(
    async (id: string, returnAddress: string | null) => {
      if (!(await releaseForMove(id))) return;
      storeOpenMode('minimised');
      await handOn(id);
      navigate(withDock(returnAddress ?? previousPanelHost() ?? DOCUMENTS_LANE, 'document', id));
    },
    [navigate],
  );

  const expand = useCallback(
    async (id: string) => {
      if (!(await releaseForMove(id))) return;
      storeOpenMode('expanded');
      returnAddresses.hold(id, withoutDock(pathname, search));
      await handOn(id);
      navigate(`/documents/${id}`);
    },
    [navigate, pathname, search],
  );

  const closeDock = useCallback(
    async (id: string) => {
      if (!(await releaseForMove(id))) return;
      navigate(withoutDock(pathname, search), { replace: true });
    },
    [navigate, pathname, search],
  );

  // Another document takes this one's place (previous, next, a copy).
  const openOther = useCallback(
    async (from: string, to: string, docked: boolean) => {
      if (!(await releaseForMove(from))) return;
      await handOn(to);
      navigate(docked ? withDock(`${pathname}${search}`, 'document', to) : `/documents/${to}`, { replace: docked });
    },
    [navigate, pathname, search],
  );

  return { minimise, expand, closeDock, openOther };
}

// The document side panel (the dock) as the knowledge views' document menus reach it: the document it
// shows, its title field, the release of a document's editors and the panel's closing.
export interface DocumentSidePanel {
  openId: string | null;
  focusTitle: (id: string) => void;
  release: (id: string) => Promise<void>;
  close: () => void;
}

export function useDocumentSidePanel(): DocumentSidePanel {
  const navigate = useNavigate();
  const { pathname, search } = useLocation();
  const docked = dockedItem(search);
  return {
    openId: docked?.kind === 'document' ? docked.id : null,
    focusTitle: (id) => void editorRegistry.focusTitle(id),
    // The document is going away; an editor that cannot save it any more does not hold the delete up.
    release: (id) => editorRegistry.release(id).catch(() => undefined),
    // Both dock parameters go, in place of the current history entry.
    close: () => navigate(withoutDock(pathname, search), { replace: true }),
  };
}
