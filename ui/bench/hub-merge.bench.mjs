// The knowledge hub's lane merge: four lanes of 5,000 items each, one lane changed (a live change puts
// an item first in a new list), the merge recomputed. Prints the median and the 95th percentile, for
// the first revealed page (limit 20) and for everything shown (limit 20,000). A plain program that
// measures and prints, never run by the tests: `npm run bench:hub-merge`.
import { build } from 'esbuild';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const dir = mkdtempSync(join(tmpdir(), 'corvella-bench-'));
const out = join(dir, 'merge.mjs');
await build({
  entryPoints: [join(import.meta.dirname, '../src/knowledge/hub/merge.ts')],
  bundle: true,
  format: 'esm',
  platform: 'node',
  outfile: out,
  logLevel: 'error',
});
const { createMerger } = await import(pathToFileURL(out).href);
rmSync(dir, { recursive: true, force: true });

const LANES = ['chats', 'notes', 'myDocuments', 'sharedDocuments'];
const PER_LANE = 5000;
const START = Date.parse('2026-03-01T12:00:00Z');
// Lane i's items every four minutes, shifted by a minute per lane, newest first, so the lanes interleave.
const makeLane = (key, i) => ({
  key,
  items: Array.from({ length: PER_LANE }, (_, n) => ({ id: `${key}-${n}`, updatedAt: new Date(START - (n * 4 + i) * 60_000).toISOString() })),
  hasMore: false,
  isLoading: false,
  failed: false,
});

function run(limit, rounds = 300) {
  const merge = createMerger((item) => item.updatedAt);
  let lanes = LANES.map(makeLane);
  merge(lanes, limit);
  const times = [];
  for (let r = 0; r < rounds; r++) {
    // One change: an item of one lane edited now goes first in a new list of that lane.
    const at = r % LANES.length;
    const lane = lanes[at];
    const moved = { ...lane.items[PER_LANE - 1], updatedAt: new Date(START + (r + 1) * 1000).toISOString() };
    lanes = lanes.map((l, i) => (i === at ? { ...l, items: [moved, ...l.items.slice(0, PER_LANE - 1)] } : l));
    const t0 = performance.now();
    const merged = merge(lanes, limit);
    times.push(performance.now() - t0);
    if (merged.shown[0] !== moved) throw new Error('the changed item is not first');
  }
  times.sort((a, b) => a - b);
  return { median: times[Math.floor(times.length / 2)], p95: times[Math.floor(times.length * 0.95)] };
}

for (const limit of [20, 20_000]) {
  const { median, p95 } = run(limit);
  console.log(`hub merge, 4 lanes x ${PER_LANE}, one lane changed, limit ${limit}: median ${median.toFixed(3)} ms, p95 ${p95.toFixed(3)} ms`);
}
