import { act } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { resetAuthForTest, signInSucceeded } from '../../state/authStore';
import { clearOrganizations, setActiveOrg } from '../../state/orgStore';
import { AuthProvider, OrgProvider } from '../../state/providers';
import { mountReactHost } from '../../testing/reactHost';
import type { ChangeSubscriber, NotesChangeFeed } from './changeFeed';
import { NotesProvider, useNotes, type NotesContextValue } from './NotesProvider';
import { note, notesServer } from '../../testing/notesServer';

const react = mountReactHost();

afterEach(() => {
  resetAuthForTest();
  clearOrganizations();
});

function fakeFeed() {
  const subscribers: ChangeSubscriber[] = [];
  const feed: NotesChangeFeed = {
    subscribe: (s) => (subscribers.push(s), () => subscribers.splice(subscribers.indexOf(s), 1)),
    stop: () => {},
  };
  return { feed, publish: (...args: Parameters<ChangeSubscriber>) => subscribers.forEach((s) => s(...args)) };
}

const settle = () => act(async () => new Promise((r) => setTimeout(r, 0)));

async function mount(server: ReturnType<typeof notesServer>) {
  const { feed, publish } = fakeFeed();
  const seen: { value: NotesContextValue | null } = { value: null };
  function Probe() {
    seen.value = useNotes();
    return null;
  }
  act(() => {
    signInSucceeded({ id: 'u1', email: 'a@b.c' });
    setActiveOrg({ id: 'org-1', name: 'Praxis' } as never);
  });
  act(() =>
    react.root.render(
      <AuthProvider initialize={false}>
        <OrgProvider>
          <NotesProvider commands={server.commands} feed={feed}>
            <Probe />
          </NotesProvider>
        </OrgProvider>
      </AuthProvider>,
    ),
  );
  await settle();
  return { notes: () => seen.value!, publish };
}

const rows = (n: NotesContextValue) => n.notes.map((s) => [s.id, s.title, s.revision ?? null]);

describe('the notes provider', () => {
  it('is required by useNotes', () => {
    function Lone() {
      useNotes();
      return null;
    }
    expect(() => act(() => react.root.render(<Lone />))).toThrow('useNotes must be used inside <NotesProvider>');
  });

  it('renames once more after a conflict, and a delete of a note already gone still removes it', async () => {
    const server = notesServer([note('a', 3), note('b', 1)]);
    server.listing.page = {
      notes: [
        { id: 'a', title: 'A', preview: '', updatedAt: '2', coverImageId: null },
        { id: 'b', title: 'B', preview: '', updatedAt: '1', coverImageId: null },
      ],
      nextCursor: null,
    };
    const { notes } = await mount(server);
    expect(notes().status).toBe('ready');
    server.failWith('update', 'conflict');
    await act(() => notes().renameNote('a', 'Neu'));
    expect(server.sent('update')).toEqual([
      { id: 'a', patch: { expectedRevision: 3, title: 'Neu' } },
      { id: 'a', patch: { expectedRevision: 3, title: 'Neu' } },
    ]);
    expect(rows(notes())).toEqual([
      ['a', 'Neu', 4],
      ['b', 'B', null],
    ]);
    server.failWith('remove', 'not_found');
    await act(() => notes().deleteNote('b'));
    expect(rows(notes())).toEqual([['a', 'Neu', 4]]);
    expect(notes().deletedIds.has('b')).toBe(true);
  });

  it('applies feed changes and keeps a local copy of higher revision through a quiet refresh', async () => {
    const server = notesServer();
    server.listing.page = { notes: [{ id: 'a', title: 'Server', preview: '', updatedAt: '05', coverImageId: null }], nextCursor: null };
    const { notes, publish } = await mount(server);
    act(() => notes().noteSaved(note('a', 7, 'Mine')));
    act(() =>
      publish({ type: 'change', change: { kind: 'upsert', id: 'x', organizationId: 'other', title: 'X', contentHtml: '', updatedAt: '9', revision: 1 } }),
    );
    act(() =>
      publish({ type: 'change', change: { kind: 'upsert', id: 'c', organizationId: 'org-1', title: 'C', contentHtml: '', updatedAt: '08', revision: 1 } }),
    );
    expect(rows(notes())).toEqual([
      ['c', 'C', 1],
      ['a', 'Mine', 7],
    ]);
    server.listing.page = {
      notes: [
        { id: 'a', title: 'Server', preview: '', updatedAt: '05', coverImageId: null },
        { id: 'c', title: 'C', preview: '', updatedAt: '08', coverImageId: null },
      ],
      nextCursor: null,
    };
    act(() => publish({ type: 'resync' }));
    await settle();
    // Sorted by time: the local copy of "a" is newer than anything on the page.
    expect(rows(notes())).toEqual([
      ['a', 'Mine', 7],
      ['c', 'C', 1],
    ]);
    act(() => publish({ type: 'change', change: { kind: 'delete', id: 'c' } }));
    expect(rows(notes())).toEqual([['a', 'Mine', 7]]);
  });
});
