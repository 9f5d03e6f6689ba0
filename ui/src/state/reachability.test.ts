import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { getReachability, readFailed, readSucceeded, resetReachability, retryPause, setRetryReads } from './reachability';

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  resetReachability();
  setRetryReads(null);
  vi.useRealTimers();
});

describe('the retry of missing reads', () => {
  it.each([
    [0, 2_000],
    [1, 4_000],
    [2, 8_000],
    [5, 60_000],
    [9, 60_000],
  ])('pause before retry %i: %i ms', (attempt, pause) => expect(retryPause(attempt)).toBe(pause));

  it('retries on its own after growing pauses while the read keeps failing, and stops once it is back', async () => {
    const runs: number[] = [];
    const start = Date.now();
    let fails = 3;
    setRetryReads(async () => {
      runs.push(Date.now() - start);
      if (fails-- > 0) readFailed('chats');
      else readSucceeded('chats');
    });
    readFailed('chats');
    await vi.advanceTimersByTimeAsync(2_000 + 4_000 + 8_000 + 16_000);
    expect(runs).toEqual([2_000, 6_000, 14_000, 30_000]);
    expect(getReachability()).toEqual({ failed: [], nextRetryAt: null, retrying: false });
    await vi.advanceTimersByTimeAsync(120_000);
    expect(runs).toHaveLength(4);
  });

  it('lists each missing read once and clears only what came back', () => {
    readFailed('organizations');
    readFailed('chats');
    readFailed('organizations');
    expect(getReachability().failed).toEqual(['organizations', 'chats']);
    readSucceeded('organizations');
    expect(getReachability().failed).toEqual(['chats']);
  });
});
