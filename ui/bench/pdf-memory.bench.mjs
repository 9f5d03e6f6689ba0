// The renderer's resident memory while hostile and huge PDFs are shown: the 2,000-page file (scrolled
// from its first page to its 1,000th), the flate bomb (1 GiB of spaces in 1 MB) and the page with a
// 20000 × 20000 image, each in the file viewer and in a knowledge hub card, in Debian's chromium through
// the browser harness. Prints the memory before, the highest sample while the file arrives and is
// shown, and the growth, for each. A plain program that measures and prints, never run by the tests:
// `npm run bench:pdf-memory` (needs /usr/bin/chromium, or CHROMIUM naming one).
import { launchBrowser, startViewServer } from '../browser-tests/harness.mjs';
import {
  CARD_ANSWERS,
  cardDocument,
  hostilePdfs,
  MIB,
  openHeld,
  rendererResidentBytes,
  sampleRendererMemory,
  viewerInput,
} from '../browser-tests/hostile-pdfs.mjs';

const [server, browser, pdfs] = await Promise.all([
  startViewServer({ entry: 'panel' }),
  launchBrowser({ viewport: { width: 800, height: 900 } }),
  hostilePdfs(),
]);
const files = { 'pages.pdf': pdfs.pages, 'bomb.pdf': pdfs.bomb, 'image.pdf': pdfs.image };

async function measure(label, open, show) {
  const { page, release } = await open();
  const before = rendererResidentBytes(browser.profile);
  const sampler = sampleRendererMemory(browser.profile);
  const t0 = performance.now();
  release();
  const outcome = await show(page);
  const peak = sampler.stop();
  const ms = performance.now() - t0;
  console.log(
    `${label.padEnd(34)} before ${(before / MIB).toFixed(0).padStart(5)} MiB  peak ${(peak / MIB).toFixed(0).padStart(5)} MiB  growth ${((peak - before) / MIB).toFixed(0).padStart(5)} MiB  ${outcome} (${ms.toFixed(0)} ms)`,
  );
  await page.close();
}

const viewer = (file) => () => openHeld(browser, server, 'viewer', viewerInput(file), files);
const card = (id) => () => openHeld(browser, server, 'cards', { cards: [cardDocument(id, `${id}.pdf`)] }, files, CARD_ANSWERS);

try {
  console.log(
    `files: 2,000 pages ${(pdfs.pages.length / 1024).toFixed(0)} KB, flate bomb ${(pdfs.bomb.length / 1024).toFixed(0)} KB, 20000² image ${(pdfs.image.length / 1024).toFixed(0)} KB`,
  );
  await measure('viewer: 2,000 pages, to page 1,000', viewer('pages.pdf'), async (page) => {
    await page.waitForSelector('[data-page="1"][data-drawn]');
    for (const target of [100, 400, 1000]) {
      await page.$eval(`[data-page="${target}"]`, (frame) => frame.scrollIntoView());
      await page.waitForSelector(`[data-page="${target}"][data-drawn]`);
    }
    return `pages shown, ${await page.$$eval('.pdf-page canvas', (c) => c.length)} canvases`;
  });
  await measure('viewer: flate bomb', viewer('bomb.pdf'), async (page) => {
    await page.waitForSelector('[data-file-viewer-state="limit"]');
    return 'limit message';
  });
  await measure('viewer: 20000² image', viewer('image.pdf'), async (page) => {
    await page.waitForSelector('[data-page="1"][data-drawn]');
    return 'page shown';
  });
  for (const id of ['pages', 'bomb', 'image']) {
    await measure(`card: ${id}`, card(id), async (page) => {
      await page.waitForSelector(`[data-doc-card="${id}"] [data-pdf-first-page][data-drawn], [data-doc-card="${id}"] [data-card-icon]`);
      return (await page.$(`[data-doc-card="${id}"] [data-card-icon]`)) ? 'icon' : 'first page shown';
    });
  }
} finally {
  await browser.close();
  await server.stop();
}
