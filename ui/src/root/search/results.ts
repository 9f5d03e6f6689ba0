// The search window's scopes, its results and their day groups.
import { dayGroupOf, DAY_GROUPS, type DayGroup } from '../../i18n';

export type Scope = 'all' | 'chats' | 'notes' | 'documents';
export const SCOPES: readonly Scope[] = ['all', 'chats', 'notes', 'documents'];
export type Source = 'chats' | 'notes' | 'documents';
export const SOURCES: readonly Source[] = ['chats', 'notes', 'documents'];

export const isScope = (value: unknown): value is Scope => (SCOPES as readonly unknown[]).includes(value);

export interface ChatData {
  id: string;
  title: string;
  updated_at: string | null;
  preview: string;
}
export interface NoteData {
  id: string;
  title: string;
  updatedAt: string | null;
  preview: string;
}
export interface DocumentData {
  id: string;
  title: string;
  updatedAt: string | null;
  tags: string[];
  preview: string;
  fileType: string | null;
  originalFileUrl: string | null;
  content: string;
  // The content's format ("html", "markdown") when the record names one.
  format?: string;
}

export type Result = { type: 'chat'; data: ChatData } | { type: 'note'; data: NoteData } | { type: 'document'; data: DocumentData };

export const resultDate = (r: Result): string | null => (r.type === 'chat' ? r.data.updated_at : r.data.updatedAt);
export const resultKey = (r: Result) => `${r.type}:${r.data.id}`;

// The scope the window opens in: with the hub the knowledge focus, else the address's area.
export function initialScope(hubOn: boolean, focus: Scope, pathname: string): Scope {
  if (hubOn) return focus;
  if (pathname === '/notes' || pathname.startsWith('/notes/')) return 'notes';
  if (pathname === '/knowledge' || pathname.startsWith('/knowledge/')) return 'documents';
  return 'chats';
}

// The sources a scope reads, in merge order.
export const sourcesOf = (scope: Scope): Source[] => (scope === 'all' ? [...SOURCES] : [scope]);

// A chat matches a non-blank text when its title or its preview holds it, in lower case.
export function chatMatches(chat: Pick<ChatData, 'title' | 'preview'>, text: string): boolean {
  const needle = text.trim().toLowerCase();
  if (!needle) return true;
  return chat.title.toLowerCase().includes(needle) || chat.preview.toLowerCase().includes(needle);
}

export const GROUP_KEYS: Record<DayGroup, string> = {
  groupToday: 'search.groupToday',
  groupYesterday: 'search.groupYesterday',
  groupPreviousWeek: 'search.groupPreviousWeek',
  groupOlder: 'search.groupOlder',
};

// The shown results by the day of their date, in the groups' order, each keeping the list's order.
export function groupResults<T>(results: readonly T[], dateOf: (r: T) => string | null, now: Date): { group: DayGroup; results: T[] }[] {
  const groups = new Map<DayGroup, T[]>(DAY_GROUPS.map((g) => [g, []]));
  for (const r of results) groups.get(dayGroupOf(dateOf(r) ?? undefined, now))!.push(r);
  return DAY_GROUPS.map((group) => ({ group, results: groups.get(group)! })).filter((g) => g.results.length > 0);
}

function dayNumber(date: Date): number {
  return Math.round(Date.UTC(date.getFullYear(), date.getMonth(), date.getDate()) / 86_400_000);
}

// A row's date: the time for today and yesterday, the weekday up to six days back, else the date
// with two digits each.
export function rowDate(text: string | null, now: Date, locale: string): string {
  const date = new Date(text ?? '');
  if (Number.isNaN(date.getTime())) return '';
  const days = dayNumber(now) - dayNumber(date);
  if (days <= 1) return date.toLocaleTimeString(locale, { hour: '2-digit', minute: '2-digit' });
  if (days <= 6) return date.toLocaleDateString(locale, { weekday: 'long' });
  return date.toLocaleDateString(locale, { day: '2-digit', month: '2-digit', year: '2-digit' });
}
