// The autosave engine's cost per keystroke in chromium: a note of 150,000 characters, 500 keystrokes
// in bursts with a pause after each, the scripted transport answering in 50 ms. Prints the median and
// 95th percentile of the engine's time per keystroke and checks one update per pause.

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { launchBrowser, startViewServer } from './harness.mjs';

let server;
let browser;

before(async () => {
  // A cross-origin isolated page reads its clock in microseconds rather than tenths of milliseconds.
  server = await startViewServer({
    headers: { 'Cross-Origin-Opener-Policy': 'same-origin', 'Cross-Origin-Embedder-Policy': 'require-corp' },
  });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

const OPTIONS = {
  noteLength: 150_000,
  bursts: 10,
  keystrokesPerBurst: 50,
  // Typing faster than the text's pause of 500 ms, then resting longer than the pause and the answer.
  keystrokeGapMs: 10,
  pauseAfterBurstMs: 900,
  latencyMs: 50,
};

const quantile = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];

test('500 keystrokes in a note of 150,000 characters: under 1 ms each at the median, one update per pause', async () => {
  const page = await browser.context.newPage();
  await page.goto(`${server.origin}/browser-tests/autosave-bench.html`);
  await page.waitForFunction(() => typeof window.__runAutosaveBench === 'function');
  assert.equal(await page.evaluate(() => window.crossOriginIsolated), true);
  const result = await page.evaluate((options) => window.__runAutosaveBench(options), OPTIONS);

  const sorted = [...result.keystrokeMs].sort((a, b) => a - b);
  const median = quantile(sorted, 0.5);
  const p95 = quantile(sorted, 0.95);
  console.log(
    `autosave per keystroke: median ${median.toFixed(3)} ms, p95 ${p95.toFixed(3)} ms, max ${sorted.at(-1).toFixed(3)} ms; ` +
      `${result.updates} updates for ${OPTIONS.bursts} pauses`,
  );

  assert.equal(result.keystrokeMs.length, OPTIONS.bursts * OPTIONS.keystrokesPerBurst);
  assert.ok(median < 1, `median ${median} ms`);
  assert.equal(result.updates, OPTIONS.bursts);
  assert.deepEqual(result.updateFieldNames, Array(OPTIONS.bursts).fill(['contentHtml']));
  assert.equal(result.mostUnderWay, 1);
  assert.ok(result.savedMatchesTyped);
  assert.deepEqual(result.finalState, { dirty: false, saving: false, error: null, revision: 1 + OPTIONS.bursts });
  await page.close();
});
