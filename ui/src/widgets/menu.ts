import { useCallback, useEffect, useId, useRef, useState, type KeyboardEvent, type RefObject } from 'react';
import { useLayer } from './layers';

const ITEMS = '[role="menuitem"]:not([disabled]), [role="menuitemradio"]:not([disabled]), [role="menuitemcheckbox"]:not([disabled])';

function itemsOf(menu: HTMLElement | null): HTMLElement[] {
  return menu ? Array.from(menu.querySelectorAll<HTMLElement>(ITEMS)) : [];
}

export interface MenuButton<Opener extends HTMLElement> {
  open: boolean;
  // Closes the menu; with returnFocus the focus goes back to the opener (Escape, a chosen item).
  close: (returnFocus?: boolean) => void;
  opener: RefObject<Opener | null>;
  // Spread on the button that opens the menu.
  openerProps: {
    ref: RefObject<Opener | null>;
    'aria-haspopup': 'menu';
    'aria-expanded': boolean;
    'aria-controls': string | undefined;
    onClick: () => void;
    onKeyDown: (e: KeyboardEvent<Opener>) => void;
  };
  // Spread on the element with role="menu" (drawn anywhere in the document).
  menuProps: {
    ref: (el: HTMLDivElement | null) => void;
    id: string;
    role: 'menu';
    onKeyDown: (e: KeyboardEvent<HTMLElement>) => void;
  };
}

export type MenuProps = MenuButton<HTMLElement>['menuProps'];

// One object for every menu that opens on its first item: the popup's ref follows it, and a new one at
// each render would take the focus back to the first item whenever the menu's owner draws again.
const ON_FIRST: RefObject<'first' | 'last'> = { current: 'first' };

// The popup half of a menu button, for a menu whose opener lives elsewhere (a navigation entry): while
// open it takes the focus to its first item (or last), moves with the arrow keys, Home and End, closes
// on Escape (the focus back on the opener) and on Tab (going on from the opener), and on a click outside
// when it is the window's topmost layer.
export function useMenuPopup(opener: () => HTMLElement | null, open: boolean, onClose: () => void, focusAt: RefObject<'first' | 'last'> = ON_FIRST): MenuProps {
  const menu = useRef<HTMLDivElement | null>(null);
  const id = useId();
  const latest = useRef({ opener, onClose });
  latest.current = { opener, onClose };
  const close = useCallback((returnFocus: boolean) => {
    latest.current.onClose();
    if (returnFocus) latest.current.opener()?.focus({ preventScroll: true });
  }, []);
  const isTop = useLayer(open, () => close(true));
  useEffect(() => {
    if (!open) return;
    const onDown = (e: PointerEvent) => {
      const target = e.target as Node;
      if (latest.current.opener()?.contains(target) || menu.current?.contains(target)) return;
      if (isTop()) close(false);
    };
    document.addEventListener('pointerdown', onDown, true);
    return () => document.removeEventListener('pointerdown', onDown, true);
  }, [open, close, isTop]);
  const ref = useCallback(
    (el: HTMLDivElement | null) => {
      menu.current = el;
      if (!el) return;
      const items = itemsOf(el);
      (focusAt.current === 'last' ? items[items.length - 1] : items[0])?.focus({ preventScroll: true });
    },
    [focusAt],
  );
  const onKeyDown = (e: KeyboardEvent<HTMLElement>) => {
    if (e.defaultPrevented) return;
    const items = itemsOf(menu.current);
    const at = items.indexOf(document.activeElement as HTMLElement);
    const go = (i: number) => {
      e.preventDefault();
      items[(i + items.length) % items.length]?.focus();
    };
    if (e.key === 'ArrowDown') go(at + 1);
    else if (e.key === 'ArrowUp') go(at < 0 ? items.length - 1 : at - 1);
    else if (e.key === 'Home') go(0);
    else if (e.key === 'End') go(items.length - 1);
    else if (e.key === 'Escape') {
      e.preventDefault();
      close(true);
    } else if (e.key === 'Tab') close(true);
  };
  return { ref, id, role: 'menu', onKeyDown };
}

// A popup menu with the menu-button pattern of desktop applications: Enter, Space or ArrowDown on the
// opener open it with the focus on its first item (ArrowUp: on its last); the popup behaves as
// useMenuPopup tells, so the menu is reached right after its opener in the focus order. onOpen runs
// before it opens (a menu that measures where it has room).
export function useMenuButton<Opener extends HTMLElement = HTMLButtonElement>(onOpen?: () => void): MenuButton<Opener> {
  const [open, setOpen] = useState(false);
  const opener = useRef<Opener | null>(null);
  const focusAt = useRef<'first' | 'last'>('first');
  const hide = useCallback(() => setOpen(false), []);
  const menuProps = useMenuPopup(() => opener.current, open, hide, focusAt);
  const close = useCallback((returnFocus = false) => {
    setOpen(false);
    if (returnFocus) opener.current?.focus({ preventScroll: true });
  }, []);
  const show = (at: 'first' | 'last') => {
    focusAt.current = at;
    onOpen?.();
    setOpen(true);
  };
  return {
    open,
    close,
    opener,
    openerProps: {
      ref: opener,
      'aria-haspopup': 'menu',
      'aria-expanded': open,
      'aria-controls': open ? menuProps.id : undefined,
      onClick: () => (open ? close(false) : show('first')),
      onKeyDown: (e) => {
        if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
          e.preventDefault();
          show(e.key === 'ArrowDown' ? 'first' : 'last');
        }
      },
    },
    menuProps,
  };
}
