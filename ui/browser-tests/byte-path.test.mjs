// The bridge's byte path in chromium: a 10 MiB upload and a 25 MiB PDF travel as raw bytes between the
// front end's knowledge-file calls and the native side (played here by the test through page.route,
// with the same protocol the desktop shell serves), and the saved PDF's name goes in its call header.
// Prints both round trips' times.

import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { after, before, test } from 'node:test';
import { bridgeStandIn, launchBrowser, routeBytePath, startViewServer } from './harness.mjs';

const MiB = 1024 * 1024;
let server;
let browser;

before(async () => {
  server = await startViewServer();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

async function openPage(answer) {
  const page = await browser.context.newPage();
  await page.addInitScript(bridgeStandIn);
  await routeBytePath(page, answer);
  await page.goto(`${server.origin}/browser-tests/byte-path.html`);
  await page.waitForFunction(() => !!window.__knowledgeFiles);
  return page;
}

// The same bytes on both sides: byte i is (i * 31 + 7) mod 251.
function pattern(length) {
  const bytes = Buffer.alloc(length);
  for (let i = 0; i < length; i++) bytes[i] = (i * 31 + 7) % 251;
  return bytes;
}
const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

test('a 10 MiB upload arrives as its raw bytes with its arguments', async () => {
  const expected = pattern(10 * MiB);
  let seen;
  const page = await openPage((command, call) => {
    seen = { command, size: call.body.length, digest: sha256(call.body), args: call.args, type: call.headers['content-type'] };
    return { json: { success: true, document: { id: 'd1', title: 'Bericht', fileType: 'application/pdf', originalFileUrl: 'u' } } };
  });
  const result = await page.evaluate(async (length) => {
    const bytes = new Uint8Array(length);
    for (let i = 0; i < length; i++) bytes[i] = (i * 31 + 7) % 251;
    const started = performance.now();
    const reply = await window.__knowledgeFiles.uploadKnowledgeFile(bytes, 'Bericht "Q1" Ä.pdf', 'application/pdf', 'o1');
    return { reply, ms: performance.now() - started };
  }, 10 * MiB);
  assert.equal(seen.command, 'upload_knowledge_file');
  assert.equal(seen.size, 10 * MiB);
  assert.equal(seen.digest, sha256(expected));
  assert.deepEqual(seen.args, { fileName: 'Bericht "Q1" Ä.pdf', fileType: 'application/pdf', organizationId: 'o1' });
  assert.equal(result.reply.success, true);
  assert.equal(result.reply.document.id, 'd1');
  console.log(`10 MiB upload round trip over the byte path: ${result.ms.toFixed(1)} ms`);
  await page.close();
});

test('a 25 MiB PDF comes back as a byte buffer and is saved under its header name', async () => {
  const pdf = pattern(25 * MiB);
  const calls = [];
  const page = await openPage((command, call) => {
    calls.push({ command, body: call.body, headers: call.headers });
    if (command === 'knowledge_pdf') return { bytes: pdf };
    if (command === 'knowledge_save_download') return { json: '/home/anna/Downloads/Ärztebrief.pdf' };
    return { failure: `Command ${command} not found` };
  });
  const result = await page.evaluate(async () => {
    const started = performance.now();
    const bytes = await window.__knowledgeFiles.knowledgePdf({
      title: 'Ärztebrief',
      content: '<p>Text</p>',
      contentFormat: 'html',
      dateLabel: '19.12.2026',
      lang: 'de',
    });
    const ms = performance.now() - started;
    let sum = 0;
    for (let i = 0; i < bytes.length; i += 4099) sum = (sum + bytes[i] * (i % 97)) % 1000003;
    const saved = await window.__knowledgeFiles.saveKnowledgeDownload(bytes, 'Ärztebrief');
    return { isBytes: bytes instanceof Uint8Array, length: bytes.length, sum, ms, saved };
  });
  let expectedSum = 0;
  for (let i = 0; i < pdf.length; i += 4099) expectedSum = (expectedSum + pdf[i] * (i % 97)) % 1000003;
  assert.equal(result.isBytes, true);
  assert.equal(result.length, 25 * MiB);
  assert.equal(result.sum, expectedSum);
  assert.equal(result.saved, '/home/anna/Downloads/Ärztebrief.pdf');
  assert.equal(calls[0].command, 'knowledge_pdf');
  assert.equal(JSON.parse(calls[0].body.toString('utf8')).title, 'Ärztebrief');
  assert.equal(calls[1].command, 'knowledge_save_download');
  assert.equal(calls[1].headers['x-file-name'], '%C3%84rztebrief');
  assert.equal(calls[1].body.length, 25 * MiB);
  assert.equal(sha256(calls[1].body), sha256(pdf));
  console.log(`25 MiB PDF round trip over the byte path: ${result.ms.toFixed(1)} ms`);
  await page.close();
});

test('a failing byte-path command rejects with its error body', async () => {
  const body = JSON.stringify({ code: 'VALIDATION_ERROR', message: 'Validation error: The PDF is empty', details: null });
  const page = await openPage(() => ({ failure: body }));
  const reason = await page.evaluate(() =>
    window.__knowledgeFiles.saveKnowledgeDownload(new Uint8Array(0), 'x').then(
      () => 'resolved',
      (r) => r,
    ),
  );
  assert.equal(reason, body);
  await page.close();
});
