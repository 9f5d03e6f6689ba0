// The editor's one-row toolbar. Items keep their order; when the row is too narrow the most items
// that fit beside a 32 px "More formatting" button stay and the rest move into that menu (formatting
// items and the caller's trailing controls listed apart). The pinned area always stays.
import type { Editor } from '@tiptap/core';
import { useEditorState } from '@tiptap/react';
import {
  Baseline,
  Bold,
  ChevronDown,
  Code,
  Ellipsis,
  Highlighter,
  Italic,
  List,
  ListOrdered,
  Quote,
  Redo2,
  RemoveFormatting,
  SquareCode,
  Strikethrough,
  Table as TableIcon,
  Underline,
  Undo2,
  type LucideIcon,
} from 'lucide-react';
import { useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { AnchoredMenu } from '../widgets';
import { useMenuButton } from '../widgets';
import { t } from '../i18n';
import { COLOR_NAMES, HIGHLIGHT_COLORS, paletteColor, TEXT_COLORS, type RichTextKind } from './cleanHtml';
import { canRunTableCommand, insertTable, runTableCommand, TABLE_COMMANDS, tableAt, type TableCommandId } from './tables';
import { shortcutValues } from '../core';

export const BUTTON_PX = 32;
export const STYLE_MENU_PX = 128;
export const DIVIDER_PX = 9;

// A control the caller adds after the formatting items (the actions of a page, a minimise button):
// shown as `render()` in the row, as a labelled entry calling `onSelect` in the overflow menu.
export interface ToolbarControl {
  key: string;
  label: string;
  width?: number;
  render: () => ReactNode;
  onSelect: () => void;
}

interface RowItem {
  key: string;
  width: number;
  divider?: boolean;
  trailing?: ToolbarControl;
  render: () => ReactNode;
}

// How many items stay in the row: all when they fit, else the most that fit beside the overflow
// button, never ending in a divider.
export function visibleCount(widths: readonly { width: number; divider?: boolean }[], available: number): number {
  const total = widths.reduce((sum, w) => sum + w.width, 0);
  if (total <= available) return widths.length;
  let used = BUTTON_PX;
  let count = 0;
  while (count < widths.length && used + widths[count].width <= available) used += widths[count++].width;
  while (count > 0 && widths[count - 1].divider) count--;
  return count;
}

const label = (key: string) => t(`notes.toolbar.${key}`, shortcutValues());

function IconButton(props: { icon: LucideIcon; label: string; active?: boolean; disabled?: boolean; onClick: () => void; bar?: string | null }) {
  const Icon = props.icon;
  return (
    <button
      type="button"
      title={props.label}
      aria-label={props.label}
      aria-pressed={props.active}
      disabled={props.disabled}
      onMouseDown={(e) => e.preventDefault()}
      onClick={props.onClick}
      data-toolbar-button={props.label}
      className={`relative flex h-8 w-8 shrink-0 items-center justify-center rounded hover:bg-gray-100 disabled:opacity-40 ${props.active ? 'bg-gray-200' : ''}`}
    >
      <Icon size={16} aria-hidden />
      {props.bar !== undefined && (
        <span aria-hidden className="absolute right-2 bottom-1 left-2 h-0.5 rounded" style={{ background: props.bar ?? 'transparent' }} />
      )}
    </button>
  );
}

// A button that opens a menu drawn beside it.
// `panel` "group" is for a panel of controls rather than a list of entries; `spoken` is the button's
// name when its visible text differs from `label`.
export function MenuButton(props: {
  label: string;
  spoken?: string;
  panel?: 'menu' | 'group';
  width?: number;
  disabled?: boolean;
  opener: ReactNode;
  children: (close: () => void) => ReactNode;
  [data: `data-${string}`]: string;
}) {
  const { label: name, spoken, panel = 'menu', width, disabled, opener, children, ...data } = props;
  const { open, close, opener: anchor, openerProps, menuProps } = useMenuButton();
  return (
    <>
      <button
        {...openerProps}
        type="button"
        title={name}
        aria-label={spoken ?? name}
        aria-haspopup={panel === 'menu' ? 'menu' : 'true'}
        disabled={disabled}
        onMouseDown={(e) => e.preventDefault()}
        style={{ width: width ?? BUTTON_PX }}
        className="relative flex h-8 shrink-0 items-center justify-center gap-1 rounded px-1 hover:bg-gray-100 disabled:opacity-40"
        {...data}
      >
        {opener}
      </button>
      {open && (
        <AnchoredMenu
          anchor={anchor}
          place="below"
          menuRef={menuProps.ref}
          id={menuProps.id}
          onKeyDown={menuProps.onKeyDown}
          role={panel}
          className="min-w-44 rounded-md border bg-white py-1 text-sm shadow-lg"
          data-menu={name}
        >
          {children(() => close())}
        </AnchoredMenu>
      )}
    </>
  );
}

// An entry of a menu, or (`plain`) a labelled button of a panel of controls.
export function MenuEntry(props: { label: string; disabled?: boolean; onSelect: () => void; swatch?: string | null; checked?: boolean; plain?: boolean }) {
  return (
    <button
      type="button"
      role={props.plain ? undefined : 'menuitem'}
      data-menu-entry={props.label}
      disabled={props.disabled}
      onMouseDown={(e) => e.preventDefault()}
      onClick={props.onSelect}
      className="flex w-full items-center gap-2 px-3 py-1.5 text-left hover:bg-gray-100 disabled:text-gray-400 disabled:hover:bg-transparent"
    >
      {props.swatch !== undefined && <span aria-hidden className="h-3 w-3 rounded-sm border" style={{ background: props.swatch ?? 'transparent' }} />}
      <span className={props.checked ? 'font-semibold' : ''}>{props.label}</span>
    </button>
  );
}

const Divider = () => <span aria-hidden role="separator" className="mx-1 h-5 w-px shrink-0 bg-gray-200" style={{ marginInline: 4 }} />;

function textStyleOf(editor: Editor): number {
  for (const level of [1, 2, 3]) if (editor.isActive('heading', { level })) return level;
  return 0;
}

function StyleMenu({ editor, level }: { editor: Editor; level: number }) {
  const names = [label('normalText'), label('heading1'), label('heading2'), label('heading3')];
  return (
    <MenuButton
      label={label('textStyle')}
      spoken={`${names[level]}, ${label('textStyle')}`}
      width={STYLE_MENU_PX}
      opener={
        <>
          <span className="truncate text-sm">{names[level]}</span>
          <ChevronDown size={14} aria-hidden />
        </>
      }
    >
      {(close) =>
        names.map((name, i) => (
          <MenuEntry
            key={name}
            label={name}
            checked={i === level}
            onSelect={() => {
              const chain = editor.chain().focus();
              if (i === 0) chain.setParagraph().run();
              else chain.setHeading({ level: i as 1 | 2 | 3 }).run();
              close();
            }}
          />
        ))
      }
    </MenuButton>
  );
}

function ColorMenu({ editor, which, current }: { editor: Editor; which: 'text' | 'highlight'; current: string | null }) {
  const text = which === 'text';
  const palette = text ? TEXT_COLORS : HIGHLIGHT_COLORS;
  const name = label(text ? 'textColor' : 'highlightColor');
  const shown = paletteColor(current, palette);
  const Icon = text ? Baseline : Highlighter;
  return (
    <MenuButton
      label={name}
      opener={
        <>
          <Icon size={16} aria-hidden />
          <span
            aria-hidden
            data-color-bar
            className="absolute right-2 bottom-1 left-2 h-0.5 rounded"
            style={{ background: shown ? palette[shown] : 'transparent' }}
          />
        </>
      }
    >
      {(close) => (
        <>
          <MenuEntry
            label={label(text ? 'defaultColor' : 'noHighlight')}
            swatch={null}
            onSelect={() => {
              if (text) editor.chain().focus().unsetColor().run();
              else editor.chain().focus().unsetHighlight().run();
              close();
            }}
          />
          {COLOR_NAMES.map((color) => (
            <MenuEntry
              key={color}
              label={label(`colors.${color}`)}
              swatch={palette[color]}
              checked={shown === color}
              onSelect={() => {
                if (text) editor.chain().focus().setColor(palette[color]).run();
                else editor.chain().focus().setHighlight({ color: palette[color] }).run();
                close();
              }}
            />
          ))}
        </>
      )}
    </MenuButton>
  );
}

export function TableCommandEntries({ editor, close }: { editor: Editor; close: () => void }) {
  return (
    <>
      {TABLE_COMMANDS.map((id: TableCommandId) => (
        <MenuEntry
          key={id}
          label={label(`table.${id}`)}
          disabled={!canRunTableCommand(editor, id)}
          onSelect={() => {
            runTableCommand(editor, id);
            close();
          }}
        />
      ))}
    </>
  );
}

function TableMenu({ editor }: { editor: Editor }) {
  return (
    <MenuButton label={label('table.menu')} opener={<TableIcon size={16} aria-hidden />}>
      {(close) => (
        <>
          <MenuEntry
            label={label('table.insert')}
            disabled={tableAt(editor.state) !== null}
            onSelect={() => {
              insertTable(editor);
              close();
            }}
          />
          <div role="separator" className="my-1 border-t" />
          <TableCommandEntries editor={editor} close={close} />
        </>
      )}
    </MenuButton>
  );
}

function clearFormatting(editor: Editor) {
  editor.chain().focus().unsetAllMarks().clearNodes().run();
}

export interface ToolbarProps {
  editor: Editor;
  kind: RichTextKind;
  leading?: ToolbarControl;
  trailing?: readonly ToolbarControl[];
  pinned?: ReactNode;
}

export function Toolbar({ editor, kind, leading, trailing = [], pinned }: ToolbarProps) {
  // Re-rendered on each change of the selection or the text, so active states and colours follow.
  const state = useEditorState({
    editor,
    selector: ({ editor: e }) => ({
      canUndo: e.can().undo(),
      canRedo: e.can().redo(),
      level: textStyleOf(e),
      bold: e.isActive('bold'),
      italic: e.isActive('italic'),
      underline: e.isActive('underline'),
      strike: e.isActive('strike'),
      bullet: e.isActive('bulletList'),
      ordered: e.isActive('orderedList'),
      quote: e.isActive('blockquote'),
      code: e.isActive('code'),
      codeBlock: e.isActive('codeBlock'),
      color: (e.getAttributes('textStyle').color as string | undefined) ?? null,
      highlight: (e.getAttributes('highlight').color as string | undefined) ?? null,
      selection: e.state.selection,
    }),
  });
  const rowRef = useRef<HTMLDivElement>(null);
  const pinnedRef = useRef<HTMLDivElement>(null);
  const [available, setAvailable] = useState(Infinity);

  useLayoutEffect(() => {
    const row = rowRef.current;
    if (!row) return;
    const measure = () => setAvailable(row.clientWidth - (pinnedRef.current?.offsetWidth ?? 0));
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(row);
    if (pinnedRef.current) observer.observe(pinnedRef.current);
    return () => observer.disconnect();
  }, []);

  const chain = () => editor.chain().focus();
  const button = (key: string, icon: LucideIcon, run: () => void, active?: boolean, disabled?: boolean): RowItem => ({
    key,
    width: BUTTON_PX,
    render: () => <IconButton icon={icon} label={label(key)} active={active} disabled={disabled} onClick={run} />,
  });
  const divider = (key: string): RowItem => ({ key, width: DIVIDER_PX, divider: true, render: () => <Divider /> });
  const control = (c: ToolbarControl): RowItem => ({ key: c.key, width: c.width ?? BUTTON_PX, trailing: c, render: c.render });

  const items: RowItem[] = [
    ...(leading ? [control(leading), divider('d0')] : []),
    button('undo', Undo2, () => chain().undo().run(), false, !state.canUndo),
    button('redo', Redo2, () => chain().redo().run(), false, !state.canRedo),
    divider('d1'),
    { key: 'style', width: STYLE_MENU_PX, render: () => <StyleMenu editor={editor} level={state.level} /> },
    divider('d2'),
    button('bold', Bold, () => chain().toggleBold().run(), state.bold),
    button('italic', Italic, () => chain().toggleItalic().run(), state.italic),
    button('underline', Underline, () => chain().toggleUnderline().run(), state.underline),
    button('strike', Strikethrough, () => chain().toggleStrike().run(), state.strike),
    { key: 'textColor', width: BUTTON_PX, render: () => <ColorMenu editor={editor} which="text" current={state.color} /> },
    { key: 'highlightColor', width: BUTTON_PX, render: () => <ColorMenu editor={editor} which="highlight" current={state.highlight} /> },
    divider('d3'),
    button('bulletList', List, () => chain().toggleBulletList().run(), state.bullet),
    button('orderedList', ListOrdered, () => chain().toggleOrderedList().run(), state.ordered),
    divider('d4'),
    button('quote', Quote, () => chain().toggleBlockquote().run(), state.quote),
    { key: 'table', width: BUTTON_PX, render: () => <TableMenu editor={editor} /> },
    divider('d5'),
    ...(kind === 'document'
      ? [
          {
            key: 'code',
            width: BUTTON_PX,
            render: () => <IconButton icon={Code} label={t('knowledgeEditor.code')} active={state.code} onClick={() => chain().toggleCode().run()} />,
          },
          {
            key: 'codeBlock',
            width: BUTTON_PX,
            render: () => (
              <IconButton icon={SquareCode} label={t('knowledgeEditor.codeBlock')} active={state.codeBlock} onClick={() => chain().toggleCodeBlock().run()} />
            ),
          },
          divider('d6'),
        ]
      : []),
    button('clearFormatting', RemoveFormatting, () => clearFormatting(editor)),
    ...(trailing.length > 0 ? [divider('d7'), ...trailing.map(control)] : []),
  ];

  const count = visibleCount(items, available);
  const shown = items.slice(0, count);
  const hidden = items.slice(count).filter((item) => !item.divider);
  const hiddenFormatting = hidden.filter((item) => !item.trailing);
  const hiddenTrailing = hidden.filter((item) => item.trailing);

  return (
    <div ref={rowRef} role="toolbar" aria-label={label('label')} data-editor-toolbar className="flex h-10 min-w-0 items-center overflow-hidden border-b px-1">
      {shown.map((item) => (
        <span key={item.key} data-toolbar-item={item.key} className="flex shrink-0 items-center" style={{ width: item.width }}>
          {item.render()}
        </span>
      ))}
      {hidden.length > 0 && (
        <MenuButton label={label('more')} panel="group" opener={<Ellipsis size={16} aria-hidden />} data-toolbar-more="">
          {(close) => (
            <>
              {hiddenFormatting.length > 0 && (
                <div className="flex max-w-64 flex-wrap gap-0.5 px-2 py-1" data-more-formatting>
                  {hiddenFormatting.map((item) => (
                    <span key={item.key} data-toolbar-item={item.key} className="flex items-center">
                      {item.render()}
                    </span>
                  ))}
                </div>
              )}
              {hiddenFormatting.length > 0 && hiddenTrailing.length > 0 && <div role="separator" className="my-1 border-t" />}
              {hiddenTrailing.map((item) => (
                <MenuEntry
                  key={item.key}
                  plain
                  label={item.trailing!.label}
                  onSelect={() => {
                    item.trailing!.onSelect();
                    close();
                  }}
                />
              ))}
            </>
          )}
        </MenuButton>
      )}
      <div ref={pinnedRef} data-toolbar-pinned className="ml-auto flex shrink-0 items-center">
        {pinned}
      </div>
    </div>
  );
}
