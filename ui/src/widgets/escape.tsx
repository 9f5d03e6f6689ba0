// Escape belongs to the innermost dialog: a dialog opened inside the settings window (a confirmation,
// the approval of a local action) registers itself here while it is open, and the window leaves
// Escape alone meanwhile.
import { createContext, useContext, useEffect } from 'react';

export type EscapeBlocker = () => () => void;

export const EscapeBlockContext = createContext<EscapeBlocker>(() => () => {});

export function useBlockWindowEscape(active: boolean): void {
  const register = useContext(EscapeBlockContext);
  useEffect(() => (active ? register() : undefined), [active, register]);
}

// Closes on Escape (and marks the key as used) while mounted.
export function useEscape(onEscape: () => void): void {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      onEscape();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onEscape]);
}
