// What a notes list shows of a note: its display title, the time of its last change and its day group.
import { dayGroupOf, DAY_GROUPS, type DayGroup } from '../../i18n';
import { clockTime } from '../../i18n';
import { getLocale } from '../../i18n';
import { shownName } from '../../core';
import type { NoteSummary } from './types';

// The trimmed title, else the first non-empty line of the preview, else null ("Untitled"); as names
// are shown (core's shownName).
export function displayTitleOf(note: Pick<NoteSummary, 'title' | 'preview'>): string | null {
  const title = shownName(note.title).trim();
  if (title) return title;
  const line = note.preview
    .split('\n')
    .map(shownName)
    .find((l) => l.trim() !== '');
  return line ? line.trim() : null;
}

function dayNumber(date: Date): number {
  return Math.round(Date.UTC(date.getFullYear(), date.getMonth(), date.getDate()) / 86_400_000);
}

export type ChangeTime = { kind: 'time'; text: string } | { kind: 'yesterday' } | { kind: 'weekday'; day: number } | { kind: 'date'; text: string };

// The time of day for today, "Yesterday", the weekday within a week, else the date (dd.mm.yy).
export function changeTimeOf(updatedAt: string, now: Date): ChangeTime | null {
  const date = new Date(updatedAt);
  if (Number.isNaN(date.getTime())) return null;
  const days = dayNumber(now) - dayNumber(date);
  if (days <= 0) return { kind: 'time', text: clockTime(updatedAt) };
  if (days === 1) return { kind: 'yesterday' };
  if (days <= 7) return { kind: 'weekday', day: date.getDay() };
  const two = (n: number) => String(n).padStart(2, '0');
  return { kind: 'date', text: `${two(date.getDate())}.${two(date.getMonth() + 1)}.${two(date.getFullYear() % 100)}` };
}

export function changeTimeText(time: ChangeTime | null, yesterday: string): string {
  if (!time) return '';
  switch (time.kind) {
    case 'time':
    case 'date':
      return time.text;
    case 'yesterday':
      return yesterday;
    case 'weekday':
      // 2023-01-01 was a Sunday: day 0.
      return new Date(Date.UTC(2023, 0, 1 + time.day)).toLocaleDateString(getLocale(), { weekday: 'long', timeZone: 'UTC' });
  }
}

export const GROUP_TEXT: Record<DayGroup, string> = {
  groupToday: 'dateGroups.today',
  groupYesterday: 'dateGroups.yesterday',
  groupPreviousWeek: 'dateGroups.previous7Days',
  groupOlder: 'dateGroups.older',
};

// The notes by the calendar day of their last change, in the list's order; empty groups left out.
export function groupNotes<T extends Pick<NoteSummary, 'updatedAt'>>(notes: readonly T[], now: Date): { group: DayGroup; notes: T[] }[] {
  const groups = new Map<DayGroup, T[]>(DAY_GROUPS.map((g) => [g, []]));
  for (const n of notes) groups.get(dayGroupOf(n.updatedAt, now))!.push(n);
  return DAY_GROUPS.map((group) => ({ group, notes: groups.get(group)! })).filter((g) => g.notes.length > 0);
}
