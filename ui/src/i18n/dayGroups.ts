// Day groups of the chats list and the age line of an entry.
import type { SessionSummary } from '../core';
import { clockTime } from './clockTime';
import { t } from './texts';

export type DayGroup = 'groupToday' | 'groupYesterday' | 'groupPreviousWeek' | 'groupOlder';
export const DAY_GROUPS: readonly DayGroup[] = ['groupToday', 'groupYesterday', 'groupPreviousWeek', 'groupOlder'];

export function dayNumber(date: Date): number {
  // Local calendar day, immune to the hour shifts of summer time.
  return Math.round(Date.UTC(date.getFullYear(), date.getMonth(), date.getDate()) / 86_400_000);
}

export function dayGroupOf(updatedAt: string | undefined, now: Date): DayGroup {
  const date = new Date(updatedAt ?? '');
  if (Number.isNaN(date.getTime())) return 'groupOlder';
  const days = dayNumber(now) - dayNumber(date);
  if (days <= 0) return 'groupToday';
  if (days === 1) return 'groupYesterday';
  if (days <= 7) return 'groupPreviousWeek';
  return 'groupOlder';
}

// The groups in their fixed order, each keeping the order of the list; empty groups left out.
export function groupByDay<T extends SessionSummary>(sessions: readonly T[], now: Date): { group: DayGroup; sessions: T[] }[] {
  const groups = new Map<DayGroup, T[]>(DAY_GROUPS.map((g) => [g, []]));
  for (const s of sessions) groups.get(dayGroupOf(s.updated_at as string | undefined, now))!.push(s);
  return DAY_GROUPS.map((group) => ({ group, sessions: groups.get(group)! })).filter((g) => g.sessions.length > 0);
}

// Items by the local calendar day of their date, days and items in the order given; an item without a readable date joins
// the day of the item before it (or opens a day whose `day` is null).
export function groupByCalendarDay<T>(items: readonly T[], dateOf: (item: T) => string | undefined): { day: Date | null; items: T[] }[] {
  const days: { key: number | null; day: Date | null; items: T[] }[] = [];
  for (const item of items) {
    const date = new Date(dateOf(item) ?? '');
    const valid = !Number.isNaN(date.getTime());
    const key = valid ? dayNumber(date) : (days.at(-1)?.key ?? null);
    const found = days.find((d) => d.key === key);
    if (found) found.items.push(item);
    else days.push({ key, day: valid ? date : null, items: [item] });
  }
  return days.map(({ day, items: grouped }) => ({ day, items: grouped }));
}

// "today", "yesterday" or null (an older day, named by its date) for a calendar day.
export function relativeDay(day: Date, now: Date): 'today' | 'yesterday' | null {
  const days = dayNumber(now) - dayNumber(day);
  return days === 0 ? 'today' : days === 1 ? 'yesterday' : null;
}

// Less than 24 hours ago the time of day (in the interface language's form, as messages show it), else
// the whole days ago, also in the interface language ("vor 1 Tag", "vor 3 Tagen" in German).
export function ageText(updatedAt: string | undefined, now: Date): string {
  const date = new Date(updatedAt ?? '');
  if (Number.isNaN(date.getTime())) return '';
  const ms = now.getTime() - date.getTime();
  if (ms < 86_400_000) return clockTime(updatedAt);
  const days = Math.floor(ms / 86_400_000);
  return days === 1 ? t('time.dayAgo') : t('time.daysAgo', { count: days });
}

export function matchesFilter(title: string | null | undefined, filter: string): boolean {
  const needle = filter.trim().toLowerCase();
  return needle === '' || (title ?? '').toLowerCase().includes(needle);
}
