import { useLayoutEffect, useRef, type HTMLAttributes, type KeyboardEvent, type Ref } from 'react';
import { useLayer } from './layers';

const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex], [contenteditable="true"]';

// The controls inside an element that Tab reaches, in order.
export function tabbables(root: HTMLElement): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE)).filter(
    (el) => el.tabIndex >= 0 && !el.closest('[inert]') && (el.offsetParent !== null || el.getClientRects().length > 0),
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

// The behaviour every modal dialog and overlay shares: the focus moves in (to the control marked
// autofocus or the first one), Tab and Shift+Tab stay inside, the page behind is inert, Escape closes it
// while it is the topmost layer (onClose absent: it may not be dismissed, and Escape does nothing), and
// the focus returns to the control that opened it.
export function useModal(ref: React.RefObject<HTMLElement | null>, onClose?: () => void): (e: KeyboardEvent<HTMLElement>) => void {
  useLayer(true, onClose);
  const opener = useRef<Element | null>(null);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    opener.current = document.activeElement;
    const release = inertBehind(el);
    if (!el.contains(document.activeElement)) {
      const first = el.querySelector<HTMLElement>('[autofocus], [data-autofocus]') ?? tabbables(el)[0] ?? el;
      first.focus({ preventScroll: true });
    }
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
      release();
      const back = opener.current;
      if (back instanceof HTMLElement && back.isConnected && !back.closest('[inert]')) back.focus({ preventScroll: true });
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
  role?: 'dialog' | 'alertdialog';
  [data: `data-${string}`]: string | boolean | undefined;
};

// A modal dialog's own box (its backdrop stays the caller's): see useModal for what it does.
export function Dialog({ onClose, role = 'dialog', onKeyDown, children, ...rest }: DialogProps & { ref?: Ref<HTMLDivElement> }) {
  const ref = useRef<HTMLDivElement>(null);
  const trap = useModal(ref, onClose);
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
