// Tables of the editors: the table extension with 6 px resize handles and 40 px columns, column widths
// kept within 40..2000, moving a table past its neighbour block, dropping a dragged table between
// blocks (never into another table), and Backspace/Delete on whole rows, columns or the whole table.
import { Extension, type Editor } from '@tiptap/core';
import { Table, TableCell, TableHeader, TableRow } from '@tiptap/extension-table';
import type { Node as PmNode } from '@tiptap/pm/model';
import { NodeSelection, Plugin, PluginKey, type EditorState, type Transaction } from '@tiptap/pm/state';
import { CellSelection } from '@tiptap/pm/tables';
import { dropPoint } from '@tiptap/pm/transform';
import type { EditorView } from '@tiptap/pm/view';
import { MAX_COLUMN_WIDTH, MIN_COLUMN_WIDTH } from './cleanHtml';

export const RESIZE_HANDLE_PX = 6;

export interface FoundTable {
  pos: number;
  node: PmNode;
}

// The innermost table around a position.
export function tableAround(doc: PmNode, pos: number): FoundTable | null {
  const $pos = doc.resolve(pos);
  for (let d = $pos.depth; d > 0; d--) {
    const node = $pos.node(d);
    if (node.type.name === 'table') return { pos: $pos.before(d), node };
  }
  return null;
}

// The table holding the selection (or selected as a whole).
export function tableAt(state: EditorState): FoundTable | null {
  const { selection } = state;
  if (selection instanceof NodeSelection && selection.node.type.name === 'table') return { pos: selection.from, node: selection.node };
  return tableAround(state.doc, selection.from);
}

// Where the table goes when moved one block up or down, or null when it cannot: never past the final
// empty paragraph.
function moveTarget(state: EditorState, table: FoundTable, direction: 'up' | 'down'): number | null {
  const $pos = state.doc.resolve(table.pos);
  const parent = $pos.parent;
  const index = $pos.index();
  if (direction === 'up') {
    if (index === 0) return null;
    return table.pos - parent.child(index - 1).nodeSize;
  }
  if (index + 1 >= parent.childCount) return null;
  const next = parent.child(index + 1);
  const isLast = index + 2 === parent.childCount;
  if (isLast && next.type.name === 'paragraph' && next.content.size === 0) return null;
  return table.pos + next.nodeSize;
}

export function canMoveTable(state: EditorState, direction: 'up' | 'down'): boolean {
  const table = tableAt(state);
  return table !== null && moveTarget(state, table, direction) !== null;
}

export function moveTable(editor: Editor, direction: 'up' | 'down'): boolean {
  const { state, view } = editor;
  const table = tableAt(state);
  if (!table) return false;
  const target = moveTarget(state, table, direction);
  if (target === null) return false;
  const tr = state.tr.delete(table.pos, table.pos + table.node.nodeSize);
  // Both targets hold in the text without the table: up it is the neighbour's start, down the end of
  // the neighbour that slid into the table's place.
  const at = target;
  tr.insert(at, table.node);
  tr.setSelection(NodeSelection.create(tr.doc, at)).scrollIntoView();
  view.dispatch(tr);
  return true;
}

// Column widths written by a resize or a paste stay within the range the cleaning allows.
function clampWidths(state: EditorState): Transaction | null {
  let tr: Transaction | null = null;
  state.doc.descendants((node, pos) => {
    if (node.type.name !== 'tableCell' && node.type.name !== 'tableHeader') return true;
    const widths = node.attrs.colwidth as number[] | null;
    if (widths?.some((w) => w < MIN_COLUMN_WIDTH || w > MAX_COLUMN_WIDTH)) {
      tr = tr ?? state.tr;
      const clamped = widths.map((w) => Math.min(MAX_COLUMN_WIDTH, Math.max(MIN_COLUMN_WIDTH, w)));
      tr.setNodeMarkup(pos, undefined, { ...node.attrs, colwidth: clamped });
    }
    return false;
  });
  return tr;
}

// The gap where a dragged table lands: outside any table under the drop point.
export function tableDropPosition(doc: PmNode, pos: number, slice: import('@tiptap/pm/model').Slice): number | null {
  const $pos = doc.resolve(pos);
  for (let d = 1; d <= $pos.depth; d++) {
    if ($pos.node(d).type.name === 'table') {
      const before = $pos.before(d);
      const after = $pos.after(d);
      return pos - before < after - pos ? before : after;
    }
  }
  return dropPoint(doc, pos, slice);
}

function sliceIsTable(slice: import('@tiptap/pm/model').Slice): boolean {
  return slice.content.childCount === 1 && slice.content.firstChild?.type.name === 'table';
}

function handleTableDrop(view: EditorView, event: DragEvent, slice: import('@tiptap/pm/model').Slice, moved: boolean): boolean {
  if (!sliceIsTable(slice)) return false;
  const found = view.posAtCoords({ left: event.clientX, top: event.clientY });
  if (!found) return false;
  const target = tableDropPosition(view.state.doc, found.pos, slice);
  if (target === null) return false;
  event.preventDefault();
  const tr = view.state.tr;
  if (moved && view.state.selection instanceof NodeSelection) {
    const { from, to } = view.state.selection;
    if (target >= from && target <= to) return true;
    tr.delete(from, to);
  }
  const at = tr.mapping.map(target);
  const table = slice.content.firstChild as PmNode;
  tr.insert(at, table);
  tr.setSelection(NodeSelection.create(tr.doc, at));
  view.dispatch(tr);
  view.focus();
  return true;
}

// Backspace/Delete with whole rows and columns selected: the whole table; with whole rows: the rows;
// with whole columns: the columns.
function deleteSelectedCells(editor: Editor): boolean {
  const { selection } = editor.state;
  if (!(selection instanceof CellSelection)) return false;
  const rows = selection.isRowSelection();
  const cols = selection.isColSelection();
  if (rows && cols) return editor.commands.deleteTable();
  if (rows) return editor.commands.deleteRow();
  if (cols) return editor.commands.deleteColumn();
  return false;
}

const TableBehaviour = Extension.create({
  name: 'tableBehaviour',
  priority: 200,
  addKeyboardShortcuts() {
    const remove = () => deleteSelectedCells(this.editor);
    return { Backspace: remove, Delete: remove, 'Mod-Backspace': remove, 'Mod-Delete': remove };
  },
  addProseMirrorPlugins() {
    return [
      new Plugin({
        key: new PluginKey('tableBehaviour'),
        appendTransaction: (trs, _old, state) => (trs.some((tr) => tr.docChanged) ? clampWidths(state) : null),
        props: { handleDrop: handleTableDrop },
      }),
    ];
  },
});

export function tableExtensions() {
  return [
    Table.configure({
      resizable: true,
      handleWidth: RESIZE_HANDLE_PX,
      cellMinWidth: MIN_COLUMN_WIDTH,
      lastColumnResizable: true,
      allowTableNodeSelection: true,
    }),
    TableRow,
    TableHeader,
    TableCell,
    TableBehaviour,
  ];
}

export function insertTable(editor: Editor): boolean {
  return editor.chain().focus().insertTable({ rows: 3, cols: 3, withHeaderRow: true }).run();
}

export type TableCommandId =
  'addRowBefore' | 'addRowAfter' | 'deleteRow' | 'addColumnBefore' | 'addColumnAfter' | 'deleteColumn' | 'moveUp' | 'moveDown' | 'deleteTable';

export const TABLE_COMMANDS: readonly TableCommandId[] = [
  'addRowBefore',
  'addRowAfter',
  'deleteRow',
  'addColumnBefore',
  'addColumnAfter',
  'deleteColumn',
  'moveUp',
  'moveDown',
  'deleteTable',
];

export function canRunTableCommand(editor: Editor, id: TableCommandId): boolean {
  if (id === 'moveUp') return canMoveTable(editor.state, 'up');
  if (id === 'moveDown') return canMoveTable(editor.state, 'down');
  return editor.can()[id]();
}

export function runTableCommand(editor: Editor, id: TableCommandId): boolean {
  if (id === 'moveUp') return moveTable(editor, 'up');
  if (id === 'moveDown') return moveTable(editor, 'down');
  return editor.chain().focus()[id]().run();
}
