import { useEffect, useRef } from 'react';

// The window's layers, bottom to top: open menus, dialogs and overlays register here while they are
// open. Escape acts on the topmost layer only; a key an inner control already used (defaultPrevented)
// is left alone. A card that answers Escape itself (an approval) does so only while no layer is open.
interface Layer {
  escape: () => void;
  // Takes Escape even when the control with the focus used it (a menu over an editor, whose own keys
  // handle Escape in the text).
  always: boolean;
}

const stack: Layer[] = [];

function onKeyDown(e: KeyboardEvent) {
  if (e.key !== 'Escape') return;
  const top = stack[stack.length - 1];
  if (!top || (e.defaultPrevented && !top.always)) return;
  e.preventDefault();
  top.escape();
}

export function pushLayer(escape: () => void, always = false): () => void {
  const layer: Layer = { escape, always };
  if (stack.length === 0) window.addEventListener('keydown', onKeyDown);
  stack.push(layer);
  return () => {
    const at = stack.indexOf(layer);
    if (at >= 0) stack.splice(at, 1);
    if (stack.length === 0) window.removeEventListener('keydown', onKeyDown);
  };
}

// Whether a menu, dialog or overlay is open above the page.
export function anyLayerOpen(): boolean {
  return stack.length > 0;
}

export function isTopLayer(escape: () => void): boolean {
  return stack.length > 0 && stack[stack.length - 1].escape === escape;
}

// Holds a layer while active; Escape on it calls the latest onEscape (or nothing: a dialog that may not
// be dismissed still keeps the key from the layers below).
export function useLayer(active: boolean, onEscape?: () => void, always = false): () => boolean {
  const latest = useRef(onEscape);
  latest.current = onEscape;
  const self = useRef<(() => void) | null>(null);
  useEffect(() => {
    if (!active) return;
    const escape = () => latest.current?.();
    self.current = escape;
    const pop = pushLayer(escape, always);
    return () => {
      self.current = null;
      pop();
    };
  }, [active, always]);
  // Whether this layer is the topmost one (a click outside closes only the topmost layer).
  return () => self.current !== null && isTopLayer(self.current);
}
