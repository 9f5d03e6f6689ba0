import { useLayoutEffect, useState, type CSSProperties, type KeyboardEvent, type ReactNode, type Ref, type RefObject } from 'react';
import { createPortal } from 'react-dom';

export type MenuPlace = 'above' | 'below';

const GAP_PX = 4;

// Where a menu goes for its opener's box: above it (the user menu at the sidebar's foot) or below it
// (the organisation list), starting at its left edge and at least as wide as the opener.
export function menuStyle(anchor: DOMRect, place: MenuPlace, viewportHeight: number): CSSProperties {
  const style: CSSProperties = { position: 'fixed', left: anchor.left, minWidth: anchor.width };
  if (place === 'above') style.bottom = viewportHeight - anchor.top + GAP_PX;
  else style.top = anchor.bottom + GAP_PX;
  return style;
}

// A menu drawn on the document's body beside the element that opened it, so that no column that hides
// its overflow (the sidebar, collapsed or not) clips it.
export function AnchoredMenu(props: {
  anchor: RefObject<HTMLElement | null>;
  place: MenuPlace;
  menuRef: Ref<HTMLDivElement>;
  id?: string;
  onKeyDown?: (e: KeyboardEvent<HTMLElement>) => void;
  className: string;
  role?: string;
  // The popup's accessible name (a listbox needs one).
  label?: string;
  children: ReactNode;
  [data: `data-${string}`]: string;
}) {
  const { anchor, place, menuRef, className, role, label, children, id, onKeyDown, ...data } = props;
  const [style, setStyle] = useState<CSSProperties | null>(null);
  useLayoutEffect(() => {
    const el = anchor.current;
    if (!el) return;
    const follow = () => setStyle(menuStyle(el.getBoundingClientRect(), place, window.innerHeight));
    follow();
    window.addEventListener('resize', follow);
    return () => window.removeEventListener('resize', follow);
  }, [anchor, place]);
  if (!style) return null;
  return createPortal(
    <div ref={menuRef} id={id} onKeyDown={onKeyDown} role={role} aria-label={label} style={style} className={`z-[80] ${className}`} {...data}>
      {children}
    </div>,
    document.body,
  );
}
