// PDFs that would exhaust a page drawing them naively, made here byte by byte, and the renderer's
// resident memory while the page shows them. Shared by pdf-limits.test.mjs (which bounds the growth)
// and bench/pdf-memory.bench.mjs (which reports it).

import { readdirSync, readFileSync } from 'node:fs';
import { createDeflate, deflateSync } from 'node:zlib';
import { bridgeStandIn, signedAddress } from './harness.mjs';

// A PDF file from its objects' bodies (object n is objects[n - 1]); each body a string or, for a
// stream, { dictionary, data } with the data as a Buffer.
export function pdfOf(objects) {
  const parts = [Buffer.from('%PDF-1.7\n%\xe2\xe3\xcf\xd3\n', 'latin1')];
  let length = parts[0].length;
  const offsets = [];
  const push = (buffer) => {
    parts.push(buffer);
    length += buffer.length;
  };
  objects.forEach((body, i) => {
    offsets.push(length);
    if (typeof body === 'string') {
      push(Buffer.from(`${i + 1} 0 obj\n${body}\nendobj\n`, 'latin1'));
    } else {
      push(Buffer.from(`${i + 1} 0 obj\n<< ${body.dictionary} /Length ${body.data.length} >>\nstream\n`, 'latin1'));
      push(body.data);
      push(Buffer.from('\nendstream\nendobj\n', 'latin1'));
    }
  });
  const xref = length;
  let table = `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const o of offsets) table += `${String(o).padStart(10, '0')} 00000 n \n`;
  table += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  push(Buffer.from(table, 'latin1'));
  return Buffer.concat(parts);
}

const FONT = '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>';

// `count` letter-size pages, each with a line of text (about 314 KB for 2,000 pages).
export function manyPagesPdf(count = 2000) {
  const kids = [];
  const pages = [];
  for (let n = 0; n < count; n++) {
    kids.push(`${5 + n} 0 R`);
    pages.push(`<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 3 0 R /Resources << /Font << /F1 4 0 R >> >> >>`);
  }
  return pdfOf([
    '<< /Type /Catalog /Pages 2 0 R >>',
    `<< /Type /Pages /Kids [${kids.join(' ')}] /Count ${count} >>`,
    { dictionary: '/Filter /FlateDecode', data: deflateSync(Buffer.from('BT /F1 36 Tf 72 700 Td (A page of many) Tj ET')) },
    FONT,
    ...pages,
  ]);
}

// The zlib form of `total` bytes of `byte`, compressed as it is made (never held unpacked).
async function deflatedRun(total, byte) {
  const deflate = createDeflate({ level: 9 });
  const out = [];
  deflate.on('data', (chunk) => out.push(chunk));
  const done = new Promise((resolve, reject) => {
    deflate.on('end', resolve);
    deflate.on('error', reject);
  });
  const chunk = Buffer.alloc(4 * 1024 * 1024, byte);
  for (let written = 0; written < total; written += chunk.length) {
    if (!deflate.write(chunk)) await new Promise((resolve) => deflate.once('drain', resolve));
  }
  deflate.end();
  await done;
  return Buffer.concat(out);
}

// One page whose content stream is 1 GiB of spaces, compressed to about 1 MB.
export async function flateBombPdf() {
  const contents = await deflatedRun(1024 * 1024 * 1024, 0x20);
  return pdfOf([
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>',
    { dictionary: '/Filter /FlateDecode', data: contents },
  ]);
}

// One page with a line of text and a 20000 × 20000 image (one bit a pixel: 50 MB unpacked, 400 million
// pixels, some 1.6 GB once decoded for drawing).
export async function hugeImagePdf() {
  const side = 20000;
  const image = await deflatedRun((side / 8) * side, 0x55);
  const content = deflateSync(Buffer.from('q 500 0 0 500 56 200 cm /Im1 Do Q BT /F1 24 Tf 72 740 Td (A huge image) Tj ET'));
  return pdfOf([
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> /XObject << /Im1 6 0 R >> >> >>',
    { dictionary: '/Filter /FlateDecode', data: content },
    FONT,
    {
      dictionary: `/Type /XObject /Subtype /Image /Width ${side} /Height ${side} /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /FlateDecode`,
      data: image,
    },
  ]);
}

// The three hostile PDFs, each made once.
let made = null;
export async function hostilePdfs() {
  made ??= { pages: manyPagesPdf(2000), bomb: await flateBombPdf(), image: await hugeImagePdf() };
  return made;
}

// ---------------------------------------------------------------------------------------------------
// The renderer's memory

function residentBytes(pid) {
  try {
    const kb = /VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'latin1'))?.[1];
    return kb ? Number(kb) * 1024 : 0;
  } catch {
    return 0;
  }
}

// The resident bytes of every renderer process of the browser whose profile folder is `profile` (the
// pages' processes, pdf.js's worker among their threads). A renderer rewrites its command line into
// one text, so the line is read whole.
export function rendererResidentBytes(profile) {
  let total = 0;
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    let line;
    try {
      line = readFileSync(`/proc/${name}/cmdline`, 'latin1').replaceAll('\0', ' ');
    } catch {
      continue; // the process ended while it was read
    }
    if (line.includes(`--user-data-dir=${profile}`) && line.includes('--type=renderer')) total += residentBytes(Number(name));
  }
  return total;
}

// Samples the renderers' memory every 50 ms until stopped; `stop()` gives the highest sample.
export function sampleRendererMemory(profile) {
  let peak = rendererResidentBytes(profile);
  const timer = setInterval(() => {
    peak = Math.max(peak, rendererResidentBytes(profile));
  }, 50);
  return {
    stop() {
      clearInterval(timer);
      return Math.max(peak, rendererResidentBytes(profile));
    },
  };
}

export const MIB = 1024 * 1024;

// ---------------------------------------------------------------------------------------------------
// The panel entry's views with a held storage

export const STORAGE = 'https://storage.test';

// Opens a view of the panel entry whose storage answers (the files by name) hold back until
// `release()`, so that the memory before is read with the page settled and no file in it yet.
// `answers` is the bridge's answers as a script.
export async function openHeld(browser, server, view, input, files, answers = '{}') {
  const page = await browser.context.newPage();
  let release;
  const released = new Promise((resolve) => {
    release = resolve;
  });
  await page.route(`${STORAGE}/**`, async (route) => {
    await released;
    const name = new URL(route.request().url()).pathname.slice(1);
    await route.fulfill({ status: 200, contentType: 'application/pdf', body: files[name], headers: { 'access-control-allow-origin': '*' } });
  });
  await page.addInitScript(bridgeStandIn);
  await page.addInitScript(`window.__bridgeAnswers = ${answers}; window.__panelInput = ${JSON.stringify(input)};`);
  // The first visit waits for the development server to transform the page's modules.
  await page.goto(`${server.origin}/browser-tests/panel.html?view=${view}`, { timeout: 120_000 });
  await page.waitForFunction(() => typeof window.__t === 'function');
  return { page, release };
}

// The file viewer's input for one file of the storage.
export const viewerInput = (file) => ({ viewer: { url: signedAddress(STORAGE, file, 60), type: 'pdf', name: file, documentId: null } });

// A knowledge hub card's document for one file of the storage.
export const cardDocument = (id, file) => ({
  id,
  versionId: 'v1',
  title: `${id}.pdf`,
  content: '',
  contentPreview: `The text of ${id}`,
  tags: [],
  sharedWithRoles: [],
  sharedWithUsers: [],
  isShared: false,
  isStale: false,
  originalFileUrl: `${STORAGE}/${file}`,
  fileType: 'pdf',
  entityName: null,
  entityId: null,
  attribute: null,
});

// The bridge's answer to a card's signed-address renewal: the file named by the document's id, "later-…"
// cards the 2,000-page file.
export const CARD_ANSWERS = `{ refresh_signed_url: ({ documentId }) => ({ url: '${STORAGE}/' + (documentId.startsWith('later') ? 'pages' : documentId) + '.pdf' }) }`;
