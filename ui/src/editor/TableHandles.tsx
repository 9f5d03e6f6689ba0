// The handles around the table under the pointer or holding the caret: a grip above each column and
// left of each row (selecting it), the move handle at the top-left corner (drag it, or Enter/Space to
// select the table), strips to add a column and a row after the last, and the "Table actions" menu.
import type { Editor } from '@tiptap/core';
import { useEditorState } from '@tiptap/react';
import { NodeSelection, TextSelection } from '@tiptap/pm/state';
import { CellSelection, TableMap } from '@tiptap/pm/tables';
import { Ellipsis, GripHorizontal, GripVertical, Move, Plus } from 'lucide-react';
import { useEffect, useState, type RefObject } from 'react';
import { t } from '../i18n';
import { MenuButton, TableCommandEntries } from './Toolbar';
import { tableAround, tableAt } from './tables';

const label = (key: string) => t(`notes.toolbar.table.${key}`);

interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

interface Layout {
  pos: number;
  table: Box;
  columns: { left: number; width: number; cell: number }[];
  rows: { top: number; height: number; cell: number }[];
}

function boxIn(el: Element, frame: HTMLElement): Box {
  const r = el.getBoundingClientRect();
  const f = frame.getBoundingClientRect();
  return { left: r.left - f.left + frame.scrollLeft, top: r.top - f.top + frame.scrollTop, width: r.width, height: r.height };
}

function layoutOf(editor: Editor, pos: number, frame: HTMLElement): Layout | null {
  const node = editor.state.doc.nodeAt(pos);
  const dom = editor.view.nodeDOM(pos) as HTMLElement | null;
  const tableEl = dom?.querySelector?.('table') ?? (dom instanceof HTMLTableElement ? dom : null);
  if (!node || node.type.name !== 'table' || !tableEl) return null;
  const map = TableMap.get(node);
  const start = pos + 1;
  const cellBox = (offset: number) => {
    const el = editor.view.nodeDOM(start + offset) as HTMLElement | null;
    return el ? boxIn(el, frame) : null;
  };
  const columns = [];
  for (let c = 0; c < map.width; c++) {
    const box = cellBox(map.map[c]);
    if (box) columns.push({ left: box.left, width: box.width, cell: start + map.map[c] });
  }
  const rows = [];
  for (let r = 0; r < map.height; r++) {
    const box = cellBox(map.map[r * map.width]);
    if (box) rows.push({ top: box.top, height: box.height, cell: start + map.map[r * map.width] });
  }
  return { pos, table: boxIn(tableEl, frame), columns, rows };
}

function selectCells(editor: Editor, selection: CellSelection) {
  editor.view.dispatch(editor.state.tr.setSelection(selection));
  editor.view.focus();
}

function selectTable(editor: Editor, pos: number) {
  editor.view.dispatch(editor.state.tr.setSelection(NodeSelection.create(editor.state.doc, pos)));
  editor.view.focus();
}

// Puts the caret into a cell of the last row or column and adds one after it.
function addAfterLast(editor: Editor, pos: number, what: 'row' | 'column') {
  const node = editor.state.doc.nodeAt(pos);
  if (!node) return;
  const map = TableMap.get(node);
  const offset = what === 'row' ? map.map[(map.height - 1) * map.width] : map.map[map.width - 1];
  const inside = pos + 1 + offset + 1;
  const tr = editor.state.tr.setSelection(TextSelection.near(editor.state.doc.resolve(inside)));
  editor.view.dispatch(tr);
  if (what === 'row') editor.chain().focus().addRowAfter().run();
  else editor.chain().focus().addColumnAfter().run();
}

export function TableHandles({ editor, frame }: { editor: Editor; frame: RefObject<HTMLElement | null> }) {
  const [hovered, setHovered] = useState<number | null>(null);
  const caretTable = useEditorState({ editor, selector: ({ editor: e }) => tableAt(e.state)?.pos ?? null });
  // Follows every change of the text so that the handles move with the cells.
  const version = useEditorState({ editor, selector: ({ editor: e }) => e.state.doc });
  const [, setTick] = useState(0);

  useEffect(() => {
    const el = frame.current;
    if (!el) return;
    const onMove = (e: MouseEvent) => {
      const target = e.target as HTMLElement;
      if (target.closest('[data-table-handle]')) return;
      const tableEl = target.closest('.tableWrapper, table');
      if (!tableEl || !editor.view.dom.contains(tableEl)) {
        setHovered(null);
        return;
      }
      const inner = tableEl.querySelector('td, th') ?? tableEl;
      setHovered(tableAround(editor.state.doc, editor.view.posAtDOM(inner, 0))?.pos ?? null);
    };
    const onLeave = () => setHovered(null);
    const onResize = () => setTick((n) => n + 1);
    el.addEventListener('mousemove', onMove);
    el.addEventListener('mouseleave', onLeave);
    window.addEventListener('resize', onResize);
    return () => {
      el.removeEventListener('mousemove', onMove);
      el.removeEventListener('mouseleave', onLeave);
      window.removeEventListener('resize', onResize);
    };
  }, [editor, frame]);

  const pos = hovered ?? caretTable;
  const el = frame.current;
  if (pos === null || !el || !editor.isEditable || pos >= version.content.size) return null;
  const layout = layoutOf(editor, pos, el);
  if (!layout) return null;
  const { table } = layout;
  const handleClass =
    'absolute z-10 flex items-center justify-center rounded bg-white text-gray-500 shadow-sm ring-1 ring-gray-200 hover:bg-blue-50 hover:text-blue-600';

  return (
    <div data-table-handles={pos} className="pointer-events-none absolute inset-0">
      <div className="pointer-events-auto">
        {layout.columns.map((col, i) => (
          <button
            key={`c${i}`}
            type="button"
            data-table-handle="column"
            aria-label={label('selectColumn')}
            title={label('selectColumn')}
            className={handleClass}
            style={{ left: col.left + col.width / 2 - 12, top: table.top - 14, width: 24, height: 12 }}
            onMouseDown={(e) => e.preventDefault()}
            onClick={() => selectCells(editor, CellSelection.colSelection(editor.state.doc.resolve(col.cell)))}
          >
            <GripHorizontal size={12} aria-hidden />
          </button>
        ))}
        {layout.rows.map((row, i) => (
          <button
            key={`r${i}`}
            type="button"
            data-table-handle="row"
            aria-label={label('selectRow')}
            title={label('selectRow')}
            className={handleClass}
            style={{ left: table.left - 14, top: row.top + row.height / 2 - 12, width: 12, height: 24 }}
            onMouseDown={(e) => e.preventDefault()}
            onClick={() => selectCells(editor, CellSelection.rowSelection(editor.state.doc.resolve(row.cell)))}
          >
            <GripVertical size={12} aria-hidden />
          </button>
        ))}
        <button
          type="button"
          data-table-handle="move"
          aria-label={label('moveTable')}
          title={label('moveTable')}
          draggable
          className={`${handleClass} cursor-grab`}
          style={{ left: table.left - 18, top: table.top - 18, width: 16, height: 16 }}
          onMouseDown={() => selectTable(editor, pos)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' || e.key === ' ') {
              e.preventDefault();
              selectTable(editor, pos);
            }
          }}
          onDragStart={(e) => {
            selectTable(editor, pos);
            const selection = editor.state.selection as NodeSelection;
            const slice = selection.content();
            e.dataTransfer.effectAllowed = 'move';
            e.dataTransfer.setData('text/html', editor.view.serializeForClipboard(slice).dom.innerHTML);
            const dom = editor.view.nodeDOM(pos) as HTMLElement | null;
            if (dom) e.dataTransfer.setDragImage(dom, 0, 0);
            editor.view.dragging = { slice, move: true };
          }}
        >
          <Move size={10} aria-hidden />
        </button>
        <button
          type="button"
          data-table-handle="add-column"
          aria-label={label('addColumn')}
          title={label('addColumn')}
          className={handleClass}
          style={{ left: table.left + table.width + 4, top: table.top, width: 14, height: table.height }}
          onMouseDown={(e) => e.preventDefault()}
          onClick={() => addAfterLast(editor, pos, 'column')}
        >
          <Plus size={10} aria-hidden />
        </button>
        <button
          type="button"
          data-table-handle="add-row"
          aria-label={label('addRow')}
          title={label('addRow')}
          className={handleClass}
          style={{ left: table.left, top: table.top + table.height + 4, width: table.width, height: 14 }}
          onMouseDown={(e) => e.preventDefault()}
          onClick={() => addAfterLast(editor, pos, 'row')}
        >
          <Plus size={10} aria-hidden />
        </button>
        <span
          data-table-handle="actions"
          className="absolute z-10"
          style={{ left: table.left + table.width + 2, top: table.top - 34 }}
          // The commands act on the table holding the caret: this one.
          onMouseDown={() => {
            if (tableAt(editor.state)?.pos !== pos) {
              editor.view.dispatch(editor.state.tr.setSelection(TextSelection.near(editor.state.doc.resolve(pos + 3))));
            }
          }}
        >
          <MenuButton label={label('actions')} opener={<Ellipsis size={14} aria-hidden />}>
            {(close) => <TableCommandEntries editor={editor} close={close} />}
          </MenuButton>
        </span>
      </div>
    </div>
  );
}
