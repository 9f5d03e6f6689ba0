import { describe, expect, it, vi } from 'vitest';
import { showErrorToast } from '../../state/toasts';
import { Autosaver, type UpdateRequest } from '../autosave/autosaver';
import { logger } from '../../core/logger';
import { isTooLongToSave, MAX_HTML_LENGTH } from '../../editor/cleanHtml';
import { t } from '../../i18n/texts';
import { EditorRegistry, type OpenEditor } from '../../hubItems/editors';
import { mayLeave, type Place } from '../../hubItems/leaving';

vi.mock('../../state/toasts', () => ({ showErrorToast: vi.fn() }));

const A = '3f2e1d0c-4b5a-4c6d-8e7f-9a0b1c2d3e4f';
const B = '0a1b2c3d-4e5f-4a6b-9c7d-8e9f0a1b2c3d';

type NoteFields = { title: string; contentHtml: string };

// A real autosave engine of one saved note whose server takes every update at once.
function noteEditor(contentHtml: string): { editor: OpenEditor; updates: UpdateRequest<NoteFields>[] } {
  const updates: UpdateRequest<NoteFields>[] = [];
  let revision = 1;
  const saver = new Autosaver<NoteFields>({
    port: {
      update: async (request) => {
        updates.push(request);
        revision += 1;
        return { revision, updatedAt: '2026-12-19T18:00:00Z' };
      },
      get: async () => null,
    },
    initial: { fields: { title: 'Plan', contentHtml: '<p>short</p>' }, revision },
    empty: { title: '', contentHtml: '' },
    debounceMs: { title: 60_000, contentHtml: 60_000 },
    isEmpty: (f) => f.title === '' && f.contentHtml === '',
    isTooLong: (f) => isTooLongToSave(f.contentHtml),
  });
  saver.resume();
  saver.set('contentHtml', contentHtml);
  return {
    editor: {
      flush: () => saver.flush(),
      isClean: () => !saver.state.dirty && !saver.state.saving,
      isTooLong: () => saver.state.error === 'too_large',
    },
    updates,
  };
}

// Text of exactly `length` characters of HTML.
const html = (length: number) => `<p>${'x'.repeat(length - 7)}</p>`;
const failing: OpenEditor = { flush: () => Promise.reject(new Error('offline')), isClean: () => false };
const clean: OpenEditor = { flush: async () => {}, isClean: () => true };

const at = (address: string): Place => {
  const [pathname, query] = address.split('?');
  return { pathname, search: query ? `?${query}` : '' };
};

describe('leaving a place with an open note or document', () => {
  it.each<[string, string, string | null, { id: string; editor: OpenEditor | number }, boolean, string | null]>([
    ['a note page with text over the limit, to the notes', `/notes/${A}`, '/notes', { id: A, editor: MAX_HTML_LENGTH + 1 }, false, 'notes.tooLongStays'],
    ['a note page with text at the limit is saved, then left', `/notes/${A}`, '/notes', { id: A, editor: MAX_HTML_LENGTH }, true, null],
    ['a note page over the limit, a step back', `/notes/${A}`, null, { id: A, editor: MAX_HTML_LENGTH + 1 }, false, 'notes.tooLongStays'],
    ['a note page over the limit, to the same note', `/notes/${A}`, `/notes/${A}?new=1`, { id: A, editor: MAX_HTML_LENGTH + 1 }, true, null],
    [
      'a note docked beside a chat, over the limit, to the hub',
      `/chat/c1?note=${A}`,
      '/knowledge',
      { id: A, editor: MAX_HTML_LENGTH + 1 },
      false,
      'notes.tooLongStays',
    ],
    ['a docked note that stays docked at the next place', '/knowledge?note=' + A, `/chat/c1?note=${A}`, { id: A, editor: failing }, true, null],
    ['a document page that cannot be saved', `/documents/${B}`, '/knowledge?type=documents', { id: B, editor: failing }, false, 'documentPage.unsavedStays'],
    ['a document page that is saved', `/documents/${B}`, '/', { id: B, editor: clean }, true, null],
    ['a place showing no item', '/chats', '/', { id: A, editor: failing }, true, null],
  ])('%s', async (_, from, to, open, moves, toast) => {
    vi.mocked(showErrorToast).mockClear();
    const warn = vi.spyOn(logger, 'warn').mockImplementation(() => {});
    const registry = new EditorRegistry();
    const note = typeof open.editor === 'number' ? noteEditor(html(open.editor)) : null;
    registry.registerEditor(open.id, note ? note.editor : (open.editor as OpenEditor));

    expect(await mayLeave(registry, at(from), to)).toBe(moves);

    // The reason is named (a text too long to save is no connection problem), off the item's title.
    expect(vi.mocked(showErrorToast).mock.calls).toEqual(toast ? [[t(toast), 'bottom']] : []);
    expect(warn.mock.calls.some(([line]) => line.startsWith('[NOTE-DOCK] move refused'))).toBe(!moves);
    if (note && typeof open.editor === 'number') {
      // Text over the limit is never sent; text at the limit is saved by the release.
      const leftEditor = to === null || !to.startsWith(`/notes/${A}`);
      expect(note.updates).toHaveLength(leftEditor && open.editor <= MAX_HTML_LENGTH ? 1 : 0);
      expect(registry.unsaved()).toEqual(open.editor > MAX_HTML_LENGTH ? [A] : []);
    }
    warn.mockRestore();
  });
});
