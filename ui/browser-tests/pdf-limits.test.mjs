// Hostile and huge PDFs in chromium: a 2,000-page file, a flate bomb (1 GiB of spaces in 1 MB) and a
// page with a 20000 × 20000 image, each made by hostile-pdfs.mjs, opened in the file viewer (800 px
// wide) and in knowledge hub cards. Each shows its pages or the limit's message (a card its first page
// or its icon), and the renderer processes' resident memory never grows 400 MB past its level before
// the file arrived. A file past the byte limit stops its fetch with the limit's message. Keeps
// pdf-limits-pages.png, pdf-limits-pages-scrolled.png, pdf-limits-bomb.png, pdf-limits-image.png,
// pdf-limits-too-large.png and pdf-limits-cards.png in CORVELLA_UI_ARTIFACTS.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { launchBrowser, screenshot, startViewServer } from './harness.mjs';
import { CARD_ANSWERS, cardDocument, hostilePdfs, MIB, openHeld as openHeldIn, sampleRendererMemory, viewerInput } from './hostile-pdfs.mjs';

const GROWTH_LIMIT = 400 * MIB;
const MAX_DRAWN_PAGES = 8;

let server;
let browser;
let pdfs;

before(async () => {
  [server, browser, pdfs] = await Promise.all([startViewServer({ entry: 'panel' }), launchBrowser({ viewport: { width: 800, height: 900 } }), hostilePdfs()]);
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

// Runs `show` with the file released, and gives the renderers' growth past their level before.
async function growthWhile(release, show) {
  const before = sampleRendererMemory(browser.profile).stop();
  const sampler = sampleRendererMemory(browser.profile);
  release();
  await show();
  return sampler.stop() - before;
}

const openHeld = (...args) => openHeldIn(browser, server, ...args);

const report = (what, growth) => console.log(`${what}: renderer memory grew by ${(growth / MIB).toFixed(0)} MiB at most`);

async function openViewer(file) {
  return openHeld('viewer', viewerInput(file), { [file]: pdfs[file.split('.')[0]] });
}

const drawnPages = (page) => page.$$eval('.pdf-page canvas', (canvases) => canvases.length);

describe('the file viewer', () => {
  test('a 2,000-page PDF draws only the pages near the view and gives back those scrolled away', async () => {
    const { page, release } = await openViewer('pages.pdf');
    const growth = await growthWhile(release, async () => {
      await page.waitForSelector('[data-page="1"][data-drawn]');
      assert.equal(await page.$$eval('[data-page]', (frames) => frames.length), 2000);
      await screenshot(page, 'pdf-limits-pages.png');
      // Scrolled down in steps, as a person would, to the middle of the file.
      for (const target of [100, 400, 1000]) {
        await page.$eval(`[data-page="${target}"]`, (frame) => frame.scrollIntoView());
        await page.waitForSelector(`[data-page="${target}"][data-drawn]`);
        assert.ok((await drawnPages(page)) <= MAX_DRAWN_PAGES, `at most ${MAX_DRAWN_PAGES} pages are drawn`);
      }
      assert.equal(await page.$$eval('[data-page="1"] canvas', (c) => c.length), 0, 'the first page gave its canvas back');
      await screenshot(page, 'pdf-limits-pages-scrolled.png');
    });
    report('2,000 pages in the viewer', growth);
    assert.ok(growth < GROWTH_LIMIT, `the renderer grew by ${growth / MIB} MiB`);
    await page.close();
  });

  test('a flate bomb is refused with the limit message', async () => {
    const { page, release } = await openViewer('bomb.pdf');
    const growth = await growthWhile(release, async () => {
      await page.waitForSelector('[data-file-viewer-state="limit"][data-pdf-limit="streams"]');
    });
    assert.equal(await page.textContent('[data-file-viewer-state="limit"]'), await page.evaluate(() => window.__t('knowledge.fileViewer.pdfTooComplex')));
    await screenshot(page, 'pdf-limits-bomb.png');
    report('the flate bomb in the viewer', growth);
    assert.ok(growth < GROWTH_LIMIT, `the renderer grew by ${growth / MIB} MiB`);
    await page.close();
  });

  test('a page with a 20000 × 20000 image is drawn without the image', async () => {
    const { page, release } = await openViewer('image.pdf');
    const growth = await growthWhile(release, async () => {
      await page.waitForSelector('[data-page="1"][data-drawn]');
      // The text layer shows that the page itself was read.
      await page.waitForSelector('[data-page="1"] .textLayer :text("A huge image")');
    });
    await screenshot(page, 'pdf-limits-image.png');
    report('the 20000² image in the viewer', growth);
    assert.ok(growth < GROWTH_LIMIT, `the renderer grew by ${growth / MIB} MiB`);
    await page.close();
  });

  test('a file past the byte limit stops its fetch with the limit message', async () => {
    const large = Buffer.concat([Buffer.from('%PDF-1.7\n'), Buffer.alloc(50 * MIB)]);
    const { page, release } = await openHeld('viewer', viewerInput('large.pdf'), { 'large.pdf': large });
    release();
    await page.waitForSelector('[data-file-viewer-state="limit"][data-pdf-limit="bytes"]');
    assert.equal(
      await page.textContent('[data-file-viewer-state="limit"]'),
      await page.evaluate(() => window.__t('knowledge.fileViewer.pdfTooLarge', { megabytes: 50 })),
    );
    await screenshot(page, 'pdf-limits-too-large.png');
    await page.close();
  });
});

describe('knowledge hub cards', () => {
  test('draw the first page of a card in view, at card size, and show the icon for a file past the limits', async () => {
    const docs = [cardDocument('pages', 'pages.pdf'), cardDocument('bomb', 'bomb.pdf'), cardDocument('image', 'image.pdf')];
    // Far below the first row: a card nobody scrolled to fetches nothing.
    for (let n = 0; n < 30; n++) docs.push(cardDocument(`later-${n}`, 'pages.pdf'));
    const files = { 'pages.pdf': pdfs.pages, 'bomb.pdf': pdfs.bomb, 'image.pdf': pdfs.image };
    const { page, release } = await openHeld('cards', { cards: docs }, files, CARD_ANSWERS);
    const growth = await growthWhile(release, async () => {
      await page.waitForSelector('[data-doc-card="pages"] [data-pdf-first-page][data-drawn]');
      await page.waitForSelector('[data-doc-card="image"] [data-pdf-first-page][data-drawn]');
      await page.waitForSelector('[data-doc-card="bomb"] [data-card-icon]');
    });
    const refreshed = await page.evaluate(() => window.__bridgeCalls.filter((c) => c.name === 'refresh_signed_url').map((c) => c.args.documentId));
    assert.ok(!refreshed.includes('later-29'), `a card out of view fetched its file: ${refreshed}`);
    // Drawn at the card's own width (the device's pixel ratio is 1), not larger.
    const [canvasWidth, boxWidth] = await page.$eval('[data-doc-card="pages"] [data-pdf-first-page]', (c) => [c.width, c.parentElement.clientWidth]);
    assert.ok(canvasWidth <= boxWidth, `canvas ${canvasWidth} px for a box of ${boxWidth} px`);
    await screenshot(page, 'pdf-limits-cards.png');
    report('the three PDFs in hub cards', growth);
    assert.ok(growth < GROWTH_LIMIT, `the renderer grew by ${growth / MIB} MiB`);
    await page.close();
  });
});
