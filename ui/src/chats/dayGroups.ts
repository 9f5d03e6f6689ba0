// Day groups of the chats list and the age line of an entry.
import type { SessionSummary } from './platform';
import { clockTime } from '../messages/format';
import { t } from '../i18n/texts';

export type DayGroup = 'groupToday' | 'groupYesterday' | 'groupPreviousWeek' | 'groupOlder';
export const DAY_GROUPS: readonly DayGroup[] = ['groupToday', 'groupYesterday', 'groupPreviousWeek', 'groupOlder'];

function dayNumber(date: Date): number {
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
