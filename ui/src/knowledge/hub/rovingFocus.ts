// One Tab stop for a list of rows, as a list is: the arrow keys move between the rows (Up, Down, Home,
// End) and within a row between its open button and its menu button (Left, Right); Tab leaves the
// list. The stop is the control last focused, else the row shown open, else the first row.
import { useLayoutEffect, useRef, type FocusEvent, type KeyboardEvent, type RefObject } from 'react';

const OPEN = '[data-feed-open]';
const MENU = '[aria-haspopup="menu"]';
const ROW = '[data-feed-item]';

function controlsOf(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(`${ROW} ${OPEN}, ${ROW} ${MENU}`)];
}

function isControl(el: Element | null): el is HTMLElement {
  return !!el && el instanceof HTMLElement && !!el.closest(ROW) && (el.matches(OPEN) || el.matches(MENU));
}

export function useRovingRows(root: RefObject<HTMLElement | null>) {
  const stop = useRef<HTMLElement | null>(null);
  const settle = (chosen: HTMLElement | null) => {
    const list = root.current;
    if (!list) return;
    const controls = controlsOf(list);
    if (!chosen || !list.contains(chosen)) {
      chosen = list.querySelector<HTMLElement>(`${ROW}[aria-current] ${OPEN}`) ?? list.querySelector<HTMLElement>(`${ROW} ${OPEN}`);
    }
    stop.current = chosen;
    for (const c of controls) c.tabIndex = c === chosen ? 0 : -1;
  };
  // Rows come and go with every render: the stop is set again after each.
  useLayoutEffect(() => settle(stop.current));

  const onFocus = (e: FocusEvent<HTMLElement>) => {
    if (isControl(e.target)) settle(e.target);
  };
  const onKeyDown = (e: KeyboardEvent<HTMLElement>) => {
    const list = root.current;
    const target = e.target as Element;
    // A key the control used itself (ArrowDown opening a row's menu) does not move between the rows.
    if (!list || e.defaultPrevented || !isControl(target)) return;
    const rows = [...list.querySelectorAll<HTMLElement>(ROW)];
    const row = target.closest<HTMLElement>(ROW)!;
    const at = rows.indexOf(row);
    let next: HTMLElement | null;
    if (e.key === 'ArrowDown') next = rows[at + 1]?.querySelector<HTMLElement>(OPEN) ?? null;
    else if (e.key === 'ArrowUp') next = rows[at - 1]?.querySelector<HTMLElement>(OPEN) ?? null;
    else if (e.key === 'Home') next = rows[0]?.querySelector<HTMLElement>(OPEN) ?? null;
    else if (e.key === 'End') next = rows[rows.length - 1]?.querySelector<HTMLElement>(OPEN) ?? null;
    else if (e.key === 'ArrowRight') next = row.querySelector<HTMLElement>(MENU);
    else if (e.key === 'ArrowLeft') next = row.querySelector<HTMLElement>(OPEN);
    else return;
    e.preventDefault();
    if (next) next.focus();
  };
  return { onFocus, onKeyDown };
}
