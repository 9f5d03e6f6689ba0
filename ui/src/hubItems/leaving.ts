// Leaving the place where a note or document is open: the item whose page it is and the one docked
// beside it are released through their editors first (flushed, and clean afterwards). Text that could
// not be saved (offline, too long to save) keeps the person where it is, with the reason shown.
import { useCallback, useRef } from 'react';
import { useLocation, useNavigate } from 'react-router-dom';
import { dockedItem, pageItem, type Docked } from './addresses';
import { editorRegistry, type EditorRegistry } from './editors';
import { refuseMove } from './moves';

export interface Place {
  pathname: string;
  search: string;
}

// The items open at a place: its page's item and its docked one.
function shownAt(place: Place): Docked[] {
  return [pageItem(place.pathname), dockedItem(place.search)].filter((item): item is Docked => item !== null);
}

function placeOf(address: string): Place {
  const at = address.indexOf('?');
  return at < 0 ? { pathname: address, search: '' } : { pathname: address.slice(0, at), search: address.slice(at) };
}

// True when the move from `from` to `to` may go ahead. `to` is an address, or null for a step back or
// forward in the history (the next place is not known, so everything shown is released). An item that
// is open at both places stays open and is not checked.
export async function mayLeave(registry: EditorRegistry, from: Place, to: string | null): Promise<boolean> {
  const staying = new Set(to === null ? [] : shownAt(placeOf(to)).map((item) => item.id));
  for (const item of shownAt(from)) {
    if (staying.has(item.id)) continue;
    try {
      await registry.release(item.id);
    } catch (reason) {
      refuseMove(item.id, reason, item.kind);
      return false;
    }
  }
  return true;
}

// `navigate` that first releases what is open at the current place; a number steps in the history.
export function useLeavingNavigate(registry: EditorRegistry = editorRegistry): (to: string | number) => void {
  const navigate = useNavigate();
  const location = useLocation();
  const here = useRef(location);
  here.current = location;
  return useCallback(
    (to: string | number) => {
      void (async () => {
        if (!(await mayLeave(registry, here.current, typeof to === 'string' ? to : null))) return;
        if (typeof to === 'number') navigate(to);
        else navigate(to);
      })();
    },
    [navigate, registry],
  );
}
