import { useEffect, type RefObject } from 'react';

// Closes a menu on a click outside all of the given elements (the opener and the menu, which may be
// drawn elsewhere in the document).
export function useOutsideClose(refs: ReadonlyArray<RefObject<HTMLElement | null>>, open: boolean, close: () => void): void {
  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      const target = e.target as Node;
      if (!refs.some((ref) => ref.current?.contains(target))) close();
    };
    document.addEventListener('mousedown', onDown);
    return () => document.removeEventListener('mousedown', onDown);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the refs are read at each click; a new array of the same refs must not re-add the listener
  }, [open, close]);
}
