import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { LoadingLane } from '../../knowledge/hub/useMerged';
import { mountReactHost } from '../../testing/reactHost';
import type { Result } from './results';
import { SEARCH_PAUSE_MS, usePagedSource, type Page } from './sources';

const react = mountReactHost();

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const note = (id: string): Result => ({ type: 'note', data: { id, title: id } }) as unknown as Result;

// A reader whose answers are given by the test, read by read.
function reader() {
  const asked: { query: string; answer: (ids: string[]) => void }[] = [];
  const read = (query: string) =>
    new Promise<Page<number>>((resolve) => asked.push({ query, answer: (ids) => resolve({ results: ids.map(note), cursor: null }) }));
  return { asked, read };
}

function Lane({ text, read, seen }: { text: string; read: (q: string) => Promise<Page<number>>; seen: (lane: LoadingLane<Result>) => void }) {
  seen(usePagedSource('notes', text, true, read));
  return null;
}

describe('the search window lane', () => {
  // Which reads answer, in which order, after the text was typed and then cleared.
  const cases: [string, string[], string[], boolean][] = [
    ['the first page answers after the text was typed', ['first'], ['f1'], false],
    ['the text answers, then the first page', ['text', 'first'], ['f1'], false],
    ['the first page, then the text answers after the text was cleared', ['first', 'text'], ['f1'], false],
    ['only the text answers, the first page is still under way', ['text'], [], true],
  ];
  it.each(cases)('%s', async (_name, order, shown, loading) => {
    const { asked, read } = reader();
    let lane: LoadingLane<Result> | null = null;
    const render = (text: string) => act(() => react.root.render(<Lane text={text} read={read} seen={(l) => (lane = l)} />));
    render('');
    render('plan');
    await act(() => vi.advanceTimersByTimeAsync(SEARCH_PAUSE_MS));
    expect(asked.map((a) => a.query)).toEqual(['', 'plan']);
    render('');
    for (const which of order) {
      await act(async () => (which === 'first' ? asked[0].answer(['f1']) : asked[1].answer(['t1'])));
    }
    expect(lane!.items.map((r) => r.data.id)).toEqual(shown);
    expect(lane!.isLoading).toBe(loading);
  });

  it('shows the text’s newest answer and drops an overtaken one', async () => {
    const { asked, read } = reader();
    let lane: LoadingLane<Result> | null = null;
    const render = (text: string) => act(() => react.root.render(<Lane text={text} read={read} seen={(l) => (lane = l)} />));
    render('');
    render('pl');
    await act(() => vi.advanceTimersByTimeAsync(SEARCH_PAUSE_MS));
    render('plan');
    await act(() => vi.advanceTimersByTimeAsync(SEARCH_PAUSE_MS));
    await act(async () => asked[2].answer(['new']));
    await act(async () => asked[1].answer(['old']));
    await act(async () => asked[0].answer(['f1']));
    expect(lane!.items.map((r) => r.data.id)).toEqual(['new']);
    render('');
    expect(lane!.items.map((r) => r.data.id)).toEqual(['f1']);
  });
});
