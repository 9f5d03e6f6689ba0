// The notes list's rules for changes that arrive while it is shown: a change or a note saved on this
// computer, and the quiet refresh after a possible gap in the change feed.
import type { NoteSummary, NotesPage } from './types';

export interface ListScope {
  organizationId: string | null;
  deletedIds: ReadonlySet<string>;
}

const rev = (s: NoteSummary) => s.revision ?? 0;

// A note of the active organisation, saved here or changed elsewhere, as the list then shows it.
export function upsertSummary(list: readonly NoteSummary[], summary: NoteSummary, organizationId: string, scope: ListScope): readonly NoteSummary[] {
  if (organizationId !== scope.organizationId || scope.deletedIds.has(summary.id)) return list;
  const existing = list.find((s) => s.id === summary.id);
  if (!existing) return [summary, ...list];
  if (rev(existing) >= rev(summary)) return list;
  return [summary, ...list.filter((s) => s.id !== summary.id)];
}

export function removeSummary(list: readonly NoteSummary[], id: string): readonly NoteSummary[] {
  return list.some((s) => s.id === id) ? list.filter((s) => s.id !== id) : list;
}

// The first page read again, merged with what the list already holds: a copy the list has of a higher
// revision (saved here, not yet on the server's page) is kept; when more pages follow, the list's
// older notes stay below the page, and the list keeps its own cursor.
export function mergeRefresh(
  list: readonly NoteSummary[],
  cursor: string | null,
  page: NotesPage,
  deletedIds: ReadonlySet<string>,
): { notes: NoteSummary[]; nextCursor: string | null } {
  const mine = new Map(list.map((s) => [s.id, s]));
  const fresh = page.notes
    .filter((s) => !deletedIds.has(s.id))
    .map((s) => {
      const local = mine.get(s.id);
      return local && rev(local) > rev(s) ? local : s;
    })
    .sort((a, b) => (a.updatedAt < b.updatedAt ? 1 : a.updatedAt > b.updatedAt ? -1 : 0));
  if (!page.nextCursor) return { notes: fresh, nextCursor: null };
  const onPage = new Set(fresh.map((s) => s.id));
  const last = fresh[fresh.length - 1]?.updatedAt;
  const older = list.filter((s) => !onPage.has(s.id) && last !== undefined && s.updatedAt < last);
  return { notes: [...fresh, ...older], nextCursor: cursor };
}

// The next page appended: the notes not listed yet.
export function appendPage(list: readonly NoteSummary[], page: NotesPage, deletedIds: ReadonlySet<string>): NoteSummary[] {
  const listed = new Set(list.map((s) => s.id));
  return [...list, ...page.notes.filter((s) => !listed.has(s.id) && !deletedIds.has(s.id))];
}
