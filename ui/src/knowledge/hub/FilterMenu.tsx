// The compact form of a filter row: a button that opens a menu of the same choices, with a tick on
// the chosen one. It closes on a click outside and on Escape (the focus goes back to the button).
import { Check, ChevronDown } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { useLayer } from '../../widgets';

export const MENU_EDGE_PX = 8;

// The menu ends at its button's right edge unless it would then come closer than 8 px to the window's
// left edge; then it starts at the button's left edge.
export function menuLeft(button: Pick<DOMRect, 'left' | 'right'>, width: number): number {
  const left = button.right - width;
  return left < MENU_EDGE_PX ? button.left : left;
}

export interface FilterChoice {
  value: string;
  label: string;
}

export function FilterMenu({
  name,
  label,
  width,
  choices,
  chosen,
  onChoose,
}: {
  name: string;
  label: string;
  width: number;
  choices: readonly FilterChoice[];
  chosen: string;
  onChoose: (value: string) => void;
}) {
  const button = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);
  const [at, setAt] = useState<{ left: number; top: number } | null>(null);
  useEffect(() => {
    if (!at) return;
    const onDown = (e: MouseEvent) => {
      if (!menu.current?.contains(e.target as Node) && !button.current?.contains(e.target as Node)) setAt(null);
    };
    window.addEventListener('mousedown', onDown);
    return () => window.removeEventListener('mousedown', onDown);
  }, [at]);
  // Open, the menu is the window's topmost layer: Escape closes it and gives the focus back.
  useLayer(at !== null, () => {
    setAt(null);
    button.current?.focus();
  });
  const toggle = () => {
    if (at) return setAt(null);
    const rect = button.current!.getBoundingClientRect();
    setAt({ left: menuLeft(rect, width), top: rect.bottom + 4 });
  };
  return (
    <>
      <button
        ref={button}
        type="button"
        data-filter-menu={name}
        aria-haspopup="menu"
        aria-expanded={at !== null}
        className="flex items-center gap-1 rounded-full border px-3 py-1 hover:bg-gray-100"
        onClick={toggle}
      >
        {label}
        <ChevronDown aria-hidden="true" className="h-3.5 w-3.5" />
      </button>
      {at && (
        <div
          ref={menu}
          role="menu"
          data-filter-menu-list={name}
          className="fixed z-50 rounded-md border bg-white py-1 text-sm shadow-lg"
          style={{ left: at.left, top: at.top, width }}
        >
          {choices.map((c) => (
            <button
              key={c.value}
              type="button"
              role="menuitemradio"
              aria-checked={c.value === chosen}
              className="flex w-full items-center gap-2 px-3 py-1.5 text-left hover:bg-gray-100"
              onClick={() => {
                setAt(null);
                onChoose(c.value);
              }}
            >
              <Check aria-hidden="true" className={`h-3.5 w-3.5 ${c.value === chosen ? '' : 'invisible'}`} />
              {c.label}
            </button>
          ))}
        </div>
      )}
    </>
  );
}
