import { describe, expect, it } from 'vitest';
import { ageText, dayGroupOf, groupByCalendarDay, groupByDay, matchesFilter, relativeDay } from './dayGroups';
import { getLocale, setLocale } from './texts';

// Fixed clock: 18 December 2026, 10:30 local time.
const now = new Date(2026, 11, 18, 10, 30);
const at = (day: number, hour: number, minute = 0) => new Date(2026, 11, day, hour, minute).toISOString();

describe('day groups', () => {
  it.each([
    [at(18, 0, 1), 'groupToday'],
    [at(17, 23, 59), 'groupYesterday'],
    [at(17, 11, 30), 'groupYesterday'],
    [at(16, 12), 'groupPreviousWeek'],
    [at(11, 0), 'groupPreviousWeek'],
    [at(10, 23), 'groupOlder'],
    ['not a date', 'groupOlder'],
  ])('%s is in %s', (iso, group) => expect(dayGroupOf(iso, now)).toBe(group));

  it('keeps the fetched order within a group and leaves out empty groups', () => {
    const sessions = [
      { id: 'a', updated_at: at(18, 9) },
      { id: 'b', updated_at: at(1, 9) },
      { id: 'c', updated_at: at(18, 8) },
    ];
    expect(groupByDay(sessions, now).map((g) => [g.group, g.sessions.map((s) => s.id)])).toEqual([
      ['groupToday', ['a', 'c']],
      ['groupOlder', ['b']],
    ]);
  });

  it.each([
    [at(17, 11, 30), '11:30'],
    [at(17, 10, 30), 'vor 1 Tag'],
    [at(15, 9), 'vor 3 Tagen'],
  ])('age of %s reads %s', (iso, text) => expect(ageText(iso, now)).toBe(text));

  it('says the days ago in English on an English screen', () => {
    const before = getLocale();
    setLocale('en');
    try {
      expect(ageText(at(17, 10, 30), now)).toBe('1 day ago');
      expect(ageText(at(15, 9), now)).toBe('3 days ago');
    } finally {
      setLocale(before);
    }
  });

  it('filters by title ignoring case; a blank filter keeps everything', () => {
    expect(matchesFilter('terminarten import', 'TERMIN')).toBe(true);
    expect(matchesFilter('Ressourcen', 'termin')).toBe(false);
    expect(matchesFilter(null, '  ')).toBe(true);
  });
});

describe('calendar days', () => {
  it('groups by local day in the order given, an undated item staying with the day before it', () => {
    const items = [
      { id: 'a', at: at(18, 9) },
      { id: 'b', at: at(18, 0, 1) },
      { id: 'c', at: 'not a date' },
      { id: 'd', at: at(17, 23, 59) },
      { id: 'e', at: at(2, 8) },
    ];
    const days = groupByCalendarDay(items, (i) => i.at);
    expect(days.map((d) => d.items.map((i) => i.id))).toEqual([['a', 'b', 'c'], ['d'], ['e']]);
    expect(days.map((d) => (d.day ? relativeDay(d.day, now) : 'none'))).toEqual(['today', 'yesterday', null]);
  });
});
