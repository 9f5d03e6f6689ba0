// Escape belongs to the innermost dialog: a dialog opened inside the settings window (a confirmation,
// the approval of a local action) registers itself here while it is open, and the window leaves
// Escape alone meanwhile.
import { createContext, useContext, useEffect } from 'react';
import { useLayer } from './layers';

export type EscapeBlocker = () => () => void;

export const EscapeBlockContext = createContext<EscapeBlocker>(() => () => {});

export function useBlockWindowEscape(active: boolean): void {
  const register = useContext(EscapeBlockContext);
  useEffect(() => (active ? register() : undefined), [active, register]);
}

// Closes on Escape while mounted and the topmost layer of the window (see layers.ts).
export function useEscape(onEscape: () => void): void {
  useLayer(true, onEscape);
}
