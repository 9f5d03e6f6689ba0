// The banner's percentage of an "update-progress" payload: against the total when the server sent
// one, else estimated against 10 MiB and never shown as finished.
export const ESTIMATED_UPDATE_BYTES = 10_485_760;

export function updatePercent(progress: { downloaded: number; total?: number | null }): number {
  const downloaded = Number(progress?.downloaded) || 0;
  const total = progress?.total;
  if (typeof total === 'number' && total !== 0) return Math.min(100, Math.round((downloaded / total) * 100));
  return Math.min(99, Math.round((downloaded / ESTIMATED_UPDATE_BYTES) * 100));
}
