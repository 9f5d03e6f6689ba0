import { describe, expect, it } from 'vitest';
import { chatMatches, groupResults, initialScope, rowDate, sourcesOf, type Scope } from './results';

describe('the search window scopes', () => {
  it.each([
    [true, 'notes', '/chat/1', 'notes'],
    [true, 'all', '/notes', 'all'],
    [false, 'notes', '/notes', 'notes'],
    [false, 'notes', '/notes/abc', 'notes'],
    [false, 'all', '/knowledge', 'documents'],
    [false, 'all', '/chat/1', 'chats'],
    [false, 'all', '/', 'chats'],
  ] as const)('hub %s, focus %s, at %s opens in %s', (hub, focus, path, scope) => {
    expect(initialScope(hub, focus as Scope, path)).toBe(scope);
  });

  it.each([
    ['all', ['chats', 'notes', 'documents']],
    ['chats', ['chats']],
    ['notes', ['notes']],
    ['documents', ['documents']],
  ] as const)('scope %s reads %j', (scope, sources) => expect(sourcesOf(scope)).toEqual(sources));

  it.each([
    ['Befund', 'Termin', 'termin', true], // the preview, not the title
    ['Befund', 'Termin', 'BEF', true],
    ['Befund', 'Termin', 'Rechnung', false],
    ['Befund', 'Termin', '   ', true],
  ])('a chat %s / %s matches %j: %s', (title, preview, text, match) => {
    expect(chatMatches({ title, preview }, text)).toBe(match);
  });
});

describe('the day groups and row dates', () => {
  // A Thursday noon, local time.
  const now = new Date(2026, 2, 12, 12, 0);
  const at = (days: number, hour = 9) => new Date(2026, 2, 12 - days, hour, 5).toISOString();

  it('groups by day in the fixed order, leaves empty groups out and keeps the order within a group', () => {
    const results = [
      { id: 'y', at: at(1) },
      { id: 't2', at: at(0, 8) },
      { id: 'o', at: at(30) },
      { id: 't1', at: at(0, 11) },
      { id: 'bad', at: null },
    ];
    const groups = groupResults(results, (r) => r.at, now).map((g) => [g.group, g.results.map((r) => r.id)]);
    expect(groups).toEqual([
      ['groupToday', ['t2', 't1']],
      ['groupYesterday', ['y']],
      ['groupOlder', ['o', 'bad']],
    ]);
  });

  it.each([
    [0, '09:05'],
    [1, '09:05'],
    [3, 'Monday'],
    [6, 'Friday'],
    [7, '05.03.26'],
  ])('a result %i days back shows %s', (days, text) => {
    expect(rowDate(at(days), now, 'en-GB').replace(/\//g, '.')).toBe(text);
  });
});
