import { useLayoutEffect, useRef, type HTMLAttributes, type KeyboardEvent, type Ref } from 'react';
import { useLayer } from './layers';

const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex], [contenteditable="true"]';

// The controls inside an element that Tab reaches, in order.
export function tabbables(root: HTMLElement): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE)).filter(
    (el) =>
      el.tabIndex >= 0 &&
      !el.closest('[inert]') &&
      (el.offsetParent !== null || el.getClientRects().length > 0) &&
      getComputedStyle(el).visibility !== 'hidden',
  );
}

// Makes everything beside the element's line of ancestors inert (the page behind a modal dialog);
// gives back the undo, which releases only what it made inert itself.
export function inertBehind(el: HTMLElement): () => void {
  const made: HTMLElement[] = [];
  for (let node: HTMLElement | null = el; node && node !== document.body; node = node.parentElement) {
    const parent: HTMLElement | null = node.parentElement;
    if (!parent) break;
    for (const sibling of Array.from(parent.children)) {
      if (sibling === node || !(sibling instanceof HTMLElement) || sibling.inert) continue;
      sibling.inert = true;
      made.push(sibling);
    }
  }
  return () => made.forEach((m) => (m.inert = false));
}

// A menu item stands for its menu's opener (the button whose menu it is, named by aria-controls while
// the menu is open): the item goes when the menu closes, the button stays.
function standIn(el: Element | null): HTMLElement | null {
  const menu = el?.closest('[role="menu"]');
  const named = menu?.id ? Array.from(document.querySelectorAll('[aria-controls]')).find((b) => b.getAttribute('aria-controls') === menu.id) : null;
  const control = named ?? el;
  return control instanceof HTMLElement && control !== document.body ? control : null;
}

// The controls that last had the focus, the latest last: a dialog whose opener lost the focus as it
// opened (a menu item that went with its menu, a field inside that took the focus first) gives the
// focus back to the latest of them that is still there, but never into a region marked
// data-no-return-focus (an approval card, where a second Escape would answer it) unless the dialog was
// opened from inside it.
const recentFocus: HTMLElement[] = [];
const KEEP_OUT = '[data-no-return-focus]';
if (typeof document !== 'undefined')
  document.addEventListener(
    'focusin',
    (e) => {
      const control = standIn(e.target as Element);
      if (!control) return;
      const at = recentFocus.indexOf(control);
      if (at >= 0) recentFocus.splice(at, 1);
      recentFocus.push(control);
      if (recentFocus.length > 8) recentFocus.shift();
    },
    true,
  );

// The key held down now, if any. A dialog closed by Enter (in a field) or Space gives the focus back
// while the key is still down: the rest of that press (the keypress of Enter, the keyup of Space) must
// not go on to press the opener.
let heldKey: string | null = null;
if (typeof document !== 'undefined') {
  document.addEventListener('keydown', (e) => (heldKey = e.key), true);
  document.addEventListener('keyup', () => (heldKey = null), true);
}

function swallowRestOfPress(): void {
  const key = heldKey;
  if (key !== 'Enter' && key !== ' ') return;
  const stop = (e: globalThis.KeyboardEvent) => {
    if (e.key === key) e.preventDefault();
  };
  const done = (e: globalThis.KeyboardEvent) => {
    if (e.key !== key) return;
    document.removeEventListener('keypress', stop, true);
    document.removeEventListener('keyup', stop, true);
    document.removeEventListener('keyup', done, true);
  };
  document.addEventListener('keypress', stop, true);
  document.addEventListener('keyup', stop, true);
  document.addEventListener('keyup', done, true);
}

// The behaviour every modal dialog and overlay shares: the focus moves in (to the control marked
// autofocus or the first one), Tab and Shift+Tab stay inside, the page behind is inert, Escape closes it
// while it is the topmost layer (onClose absent: it may not be dismissed, and Escape does nothing), and
// the focus returns to the control that opened it.
// `focusBack`, given, names where the focus goes when the opener is gone by the time the dialog closes
// (null: nowhere, the caller places it), in place of the controls that last had it.
export function useModal(
  ref: React.RefObject<HTMLElement | null>,
  onClose?: () => void,
  focusBack?: () => HTMLElement | null,
): (e: KeyboardEvent<HTMLElement>) => void {
  useLayer(true, onClose);
  const opener = useRef<HTMLElement | null>(null);
  const recent = useRef<HTMLElement[]>([]);
  const fallback = useRef(focusBack);
  fallback.current = focusBack;
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const usable = (c: HTMLElement | null) => (c && c.isConnected && !el.contains(c) ? c : null);
    opener.current = usable(standIn(document.activeElement));
    recent.current = recentFocus
      .slice()
      .reverse()
      .filter((c) => usable(c) !== null && !c.closest(KEEP_OUT));
    const release = inertBehind(el);
    // The control marked autofocus, else the first that takes the focus (one still being set up may
    // not), else the dialog itself.
    const enter = () => {
      for (const c of [el.querySelector('[autofocus], [data-autofocus]'), ...tabbables(el), el]) {
        if (!(c instanceof HTMLElement)) continue;
        c.focus({ preventScroll: true });
        if (document.activeElement === c) return;
      }
    };
    if (!el.contains(document.activeElement)) enter();
    // Focus lost to nothing (the control that had it went inert as the dialog opened, or was removed or
    // disabled) comes back inside.
    const lost = (e: FocusEvent) => {
      if (e.relatedTarget !== null) return;
      queueMicrotask(() => {
        if (el.isConnected && (document.activeElement === document.body || document.activeElement === null)) enter();
      });
    };
    document.addEventListener('focusout', lost);
    // A control inside that focuses itself later (a field shown after loading) keeps the focus inside;
    // focus going to a menu or dialog opened from inside is theirs.
    const keepIn = (e: FocusEvent) => {
      const target = e.target;
      if (!(target instanceof Element) || el.contains(target) || target.closest('[role="menu"],[role="dialog"],[role="alertdialog"]')) return;
      (tabbables(el)[0] ?? el).focus({ preventScroll: true });
    };
    document.addEventListener('focusin', keepIn);
    return () => {
      document.removeEventListener('focusin', keepIn);
      document.removeEventListener('focusout', lost);
      release();
      const there = (c: HTMLElement | null | undefined) => (c && c.isConnected && !c.closest('[inert]') ? c : null);
      const back = there(opener.current) ?? (fallback.current ? there(fallback.current()) : (recent.current.map(there).find((c) => c !== null) ?? null));
      if (back) {
        swallowRestOfPress();
        back.focus({ preventScroll: true });
      }
    };
  }, [ref]);
  return (e) => {
    if (e.key !== 'Tab' || e.defaultPrevented) return;
    const el = ref.current;
    if (!el) return;
    const all = tabbables(el);
    if (all.length === 0) {
      e.preventDefault();
      return;
    }
    const first = all[0];
    const last = all[all.length - 1];
    const at = document.activeElement;
    if (e.shiftKey && (at === first || !el.contains(at))) {
      e.preventDefault();
      last.focus();
    } else if (!e.shiftKey && (at === last || !el.contains(at))) {
      e.preventDefault();
      first.focus();
    }
  };
}

type DialogProps = HTMLAttributes<HTMLDivElement> & {
  // Escape closes the dialog with this; absent, the dialog may not be dismissed by Escape.
  onClose?: () => void;
  // Where the focus goes when the dialog's opener is gone as it closes (see useModal).
  focusBack?: () => HTMLElement | null;
  role?: 'dialog' | 'alertdialog';
  [data: `data-${string}`]: string | boolean | undefined;
};

// A modal dialog's own box (its backdrop stays the caller's): see useModal for what it does.
export function Dialog({ onClose, focusBack, role = 'dialog', onKeyDown, children, ...rest }: DialogProps & { ref?: Ref<HTMLDivElement> }) {
  const ref = useRef<HTMLDivElement>(null);
  const trap = useModal(ref, onClose, focusBack);
  return (
    <div
      {...rest}
      ref={ref}
      role={role}
      aria-modal="true"
      tabIndex={-1}
      onKeyDown={(e) => {
        onKeyDown?.(e);
        trap(e);
      }}
    >
      {children}
    </div>
  );
}
