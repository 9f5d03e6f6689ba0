import { describe, expect, it } from 'vitest';
import { changeTimeOf, displayTitleOf, groupNotes } from './noteRows';

// A Wednesday noon, local time.
const NOW = new Date(2026, 0, 14, 12, 0, 0);
const at = (days: number, hour = 9) => new Date(2026, 0, 14 - days, hour, 30).toISOString();

describe('note rows', () => {
  it.each([
    [{ title: '  Plan  ', preview: 'text' }, 'Plan'],
    [{ title: ' ', preview: '\n  first line\nsecond' }, 'first line'],
    [{ title: '', preview: '' }, null],
  ])('the display title of %j is %j', (note, shown) => expect(displayTitleOf(note)).toBe(shown));

  it.each([
    [0, 'time'],
    [1, 'yesterday'],
    [2, 'weekday'],
    [7, 'weekday'],
    [8, 'date'],
  ])('a change %i days ago shows as %s', (days, kind) => expect(changeTimeOf(at(days), NOW)?.kind).toBe(kind));

  it('an older change shows its date as two-digit day, month and year', () => {
    expect(changeTimeOf(new Date(2025, 2, 5, 8).toISOString(), NOW)).toEqual({ kind: 'date', text: '05.03.25' });
  });

  it('groups by calendar day and leaves out empty groups', () => {
    const notes = [{ updatedAt: at(0) }, { updatedAt: at(1, 23) }, { updatedAt: at(9) }, { updatedAt: at(0, 1) }];
    expect(groupNotes(notes, NOW).map((g) => [g.group, g.notes.length])).toEqual([
      ['groupToday', 2],
      ['groupYesterday', 1],
      ['groupOlder', 1],
    ]);
  });
});
