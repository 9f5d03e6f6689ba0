import { describe, expect, it, vi } from 'vitest';
import { showErrorToast } from '../state/toasts';
import { logger } from '../core/logger';
import { t } from '../i18n/texts';
import {
  dockedItem,
  DockReleaseError,
  EditorRegistry,
  isPanelHost,
  newNoteAddress,
  OPEN_MODE_KEY,
  openItemDestination,
  openModeFor,
  previousPanelHost,
  readItemId,
  readStoredMode,
  ReturnAddresses,
  moveCheck,
  type OpenEditor,
  type OpenMode,
} from './index';

vi.mock('../state/toasts', () => ({ showErrorToast: vi.fn() }));

const A = '3f2e1d0c-4b5a-4c6d-8e7f-9a0b1c2d3e4f';
const B = '0a1b2c3d-4e5f-4a6b-9c7d-8e9f0a1b2c3d';

describe('addresses', () => {
  it.each([
    [A, A],
    [`  ${A.toUpperCase()} `, A],
    ['not-a-uuid', null],
    ['', null],
    [null, null],
  ])('reads the id %j as %j', (raw, id) => expect(readItemId(raw)).toBe(id));

  it.each([
    ['?note=' + A, { kind: 'note', id: A }],
    ['?type=notes&note=' + A.toUpperCase(), { kind: 'note', id: A }],
    ['?doc=' + B, { kind: 'document', id: B }],
    [`?note=${A}&doc=${B}`, null],
    ['?note=nope', null],
    ['?type=notes', null],
  ])('the address %s docks %j', (search, docked) => expect(dockedItem(search)).toEqual(docked));

  it('a new note has a random UUID and the new mark', () => {
    const address = newNoteAddress();
    expect(address).toMatch(/^\/notes\/[0-9a-f-]{36}\?new=1$/);
    expect(readItemId(address.slice(7, 43))).not.toBeNull();
  });

  it.each([
    ['/knowledge', true],
    ['/knowledge?type=notes&note=' + A, true],
    [`/chat/${A}?x=1`, true],
    ['/chat/abc', false],
    ['/notes', false],
    [`/notes/${A}`, false],
  ])('%s is a panel host: %s', (address, host) => expect(isPanelHost(address)).toBe(host));

  it('the previous panel host keeps its query without the dock', () => {
    expect(previousPanelHost(() => `/chat/${A}?q=1&note=${B}`)).toBe(`/chat/${A}?q=1`);
    expect(previousPanelHost(() => null)).toBeNull();
  });

  it('a return address is claimed once', () => {
    const held = new ReturnAddresses();
    held.hold(A, '/knowledge?type=notes');
    expect(held.claim(B)).toBeNull();
    expect(held.claim(A)).toBe('/knowledge?type=notes');
    expect(held.claim(A)).toBeNull();
  });
});

describe('open mode', () => {
  it.each<[string, 'note' | 'document', string, string, OpenMode | null, OpenMode]>([
    ['a note page counts as expanded', 'document', `/notes/${A}`, '', 'minimised', 'expanded'],
    ['a document page counts as expanded', 'note', `/documents/${A}`, '', 'minimised', 'expanded'],
    ['a docked note counts as minimised', 'note', '/knowledge', `?note=${A}`, 'expanded', 'minimised'],
    ['a docked document counts as minimised', 'note', `/chat/${A}`, `?doc=${B}`, 'expanded', 'minimised'],
    ['both parameters dock nothing: the stored mode', 'note', '/knowledge', `?note=${A}&doc=${B}`, 'minimised', 'minimised'],
    ['the stored mode elsewhere', 'note', '/knowledge', '', 'minimised', 'minimised'],
    ['a note by default', 'note', '/', '', null, 'expanded'],
    ['a document by default', 'document', '/', '', null, 'minimised'],
  ])('%s', (_, kind, pathname, search, stored, mode) => expect(openModeFor(kind, pathname, search, stored)).toBe(mode));

  it.each([
    ['expanded', 'expanded'],
    ['minimised', 'minimised'],
    ['sideways', null],
    [null, null],
  ])('reads the stored mode %j as %j', (value, mode) => {
    const storage = { getItem: (key: string) => (key === OPEN_MODE_KEY ? value : null) };
    expect(readStoredMode(storage)).toBe(mode);
  });

  it.each<[string, 'note' | 'document', OpenMode, string, string, { to: string; replace: boolean }]>([
    ['a page', 'note', 'expanded', '/knowledge', '', { to: `/notes/${A}`, replace: false }],
    ['the dock from elsewhere goes to the lane', 'note', 'minimised', '/', '', { to: `/knowledge?type=notes&note=${A}`, replace: false }],
    ['a document to its lane', 'document', 'minimised', `/chat/${B}`, '', { to: `/knowledge?type=documents&doc=${A}`, replace: false }],
    ['the dock on the hub', 'note', 'minimised', '/knowledge', '?type=chats', { to: `/knowledge?type=chats&note=${A}`, replace: false }],
    ['replacing a docked item', 'note', 'minimised', '/knowledge', `?type=notes&doc=${B}`, { to: `/knowledge?type=notes&note=${A}`, replace: true }],
  ])('opening %s', (_, kind, mode, pathname, search, destination) => expect(openItemDestination(kind, A, mode, pathname, search)).toEqual(destination));
});

describe('editors registry', () => {
  const editor = (flush: () => Promise<void>, clean: () => boolean): OpenEditor => ({ flush, isClean: clean });
  const ok = () =>
    editor(
      async () => {},
      () => true,
    );

  it.each<[string, (() => OpenEditor)[], boolean]>([
    ['no editor', [], true],
    ['a clean editor', [ok], true],
    ['a placeholder and a clean editor', [ok, ok], true],
    [
      'an editor still dirty after its flush',
      [
        ok,
        () =>
          editor(
            async () => {},
            () => false,
          ),
      ],
      false,
    ],
    [
      'a flush that fails',
      [
        () =>
          editor(
            () => Promise.reject(new Error('offline')),
            () => true,
          ),
      ],
      false,
    ],
    [
      'an editor made clean by its flush',
      [
        () => {
          let clean = false;
          return editor(
            async () => {
              clean = true;
            },
            () => clean,
          );
        },
      ],
      true,
    ],
  ])('release with %s', async (_, makers, released) => {
    const registry = new EditorRegistry();
    for (const make of makers) registry.registerEditor(A, make());
    const outcome = registry.release(A);
    if (released) await expect(outcome).resolves.toBeUndefined();
    else await expect(outcome).rejects.toBeInstanceOf(DockReleaseError);
  });

  it('knows who holds an item; a placeholder holds it too', () => {
    const registry = new EditorRegistry();
    expect(registry.hasHolder(A)).toBe(false);
    const off = registry.registerPlaceholder(A);
    expect(registry.hasHolder(A)).toBe(true);
    expect(registry.hasHolder(B)).toBe(false);
    off();
    expect(registry.hasHolder(A)).toBe(false);
  });

  it('the release error names the failure', () => {
    expect(new DockReleaseError().message).toBe('the document could not be saved before it moved');
  });
});

describe('the move check', () => {
  it.each<[string, OpenEditor | null, boolean]>([
    ['nothing holds the note', null, false],
    ['its editor saves it', { flush: async () => {}, isClean: () => true }, true],
    ['its editor cannot save it', { flush: () => Promise.reject(new Error('offline')), isClean: () => false }, false],
    ['its text is too long to save', { flush: async () => {}, isClean: () => false, isTooLong: () => true }, false],
  ])('%s', async (_, editor, moves) => {
    vi.mocked(showErrorToast).mockClear();
    const warn = vi.spyOn(logger, 'warn').mockImplementation(() => {});
    const registry = new EditorRegistry();
    if (editor) registry.registerEditor(A, editor);
    expect(await moveCheck(registry, A)).toBe(moves);
    const why = editor?.isTooLong?.() ? 'notes.tooLongStays' : 'notes.unsavedStays';
    expect(vi.mocked(showErrorToast).mock.calls).toEqual(moves ? [] : [[t(why), 'bottom']]);
    expect(warn.mock.calls.some(([line]) => line.startsWith('[NOTE-DOCK] move refused'))).toBe(!moves);
    warn.mockRestore();
  });
});
