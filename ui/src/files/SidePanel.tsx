import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { draggedWidth, PANEL_DEFAULT_WIDTH, PANEL_INSET, panelMode, splitWidth } from './sidePanelLayout';

// The main area with a side panel beside it (split) or over it (overlay). In split mode the panel
// takes half the container until the person drags the separator; their width holds until it closes.
export interface SidePanelLayoutProps {
  main: ReactNode;
  panel: ReactNode | null;
  expanded?: boolean;
  overlayWhenNarrow?: boolean;
  // Whether the panel rises into the header of a chat view.
  rise?: boolean;
}

export function SidePanelLayout({ main, panel, expanded = false, overlayWhenNarrow = false, rise = false }: SidePanelLayoutProps) {
  const box = useRef<HTMLDivElement>(null);
  const [containerWidth, setContainerWidth] = useState(0);
  const [personWidth, setPersonWidth] = useState<number | null>(null);
  const [dragging, setDragging] = useState(false);
  const open = panel !== null;

  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const measure = () => setContainerWidth(el.clientWidth);
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  useEffect(() => {
    if (!open) setPersonWidth(null);
  }, [open]);

  useEffect(() => {
    if (!dragging) return;
    const stop = () => setDragging(false);
    const move = (e: PointerEvent) => {
      if (e.buttons === 0) return stop();
      const rect = box.current?.getBoundingClientRect();
      if (!rect) return;
      const width = draggedWidth(rect.right, e.clientX, rect.width);
      if (width !== null) setPersonWidth(width);
    };
    const listeners: [string, (e: PointerEvent) => void][] = [
      ['pointermove', move],
      ['pointerup', stop],
      ['pointercancel', stop],
      ['blur', stop],
    ];
    for (const [name, handler] of listeners) window.addEventListener(name, handler as EventListener);
    document.body.style.userSelect = 'none';
    document.body.style.cursor = 'col-resize';
    return () => {
      for (const [name, handler] of listeners) window.removeEventListener(name, handler as EventListener);
      document.body.style.userSelect = '';
      document.body.style.cursor = '';
    };
  }, [dragging]);

  const mode = panelMode(open, expanded, overlayWhenNarrow, containerWidth);
  const width = personWidth ?? (containerWidth ? splitWidth(containerWidth) : PANEL_DEFAULT_WIDTH);
  const inset = rise ? { top: -PANEL_INSET, bottom: PANEL_INSET, right: PANEL_INSET } : { top: 0, bottom: 0, right: 0 };

  return (
    <div ref={box} className="relative flex h-full w-full" data-panel-mode={mode}>
      <div className="min-w-0 flex-1" inert={mode === 'overlay' ? true : undefined}>
        {main}
      </div>
      {open && (
        <div
          className={mode === 'overlay' ? 'absolute inset-0 z-20 bg-white' : 'relative shrink-0 bg-white'}
          style={
            mode === 'split'
              ? {
                  width,
                  marginTop: inset.top,
                  marginBottom: inset.bottom,
                  marginRight: inset.right,
                  transition: dragging ? 'none' : 'width 300ms ease',
                }
              : undefined
          }
          data-side-panel=""
        >
          {mode === 'split' && (
            <div
              role="separator"
              aria-orientation="vertical"
              className="absolute left-0 top-0 h-full w-1 cursor-col-resize"
              onPointerDown={() => setDragging(true)}
            />
          )}
          {panel}
        </div>
      )}
    </div>
  );
}
