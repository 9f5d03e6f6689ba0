import { deflateSync } from 'node:zlib';
import { describe, expect, it } from 'vitest';
import { shownFileName } from './fileNames';
import { checkPdfStreams, isPdfLimitError, MAX_PDF_BYTES, MAX_STREAM_BYTES, pdfDocumentOptions, readPdfBody } from './pdfLimits';

// A PDF-like file of one object whose stream holds `data` under the dictionary `dictionary`.
function withStream(dictionary: string, data: Uint8Array): Uint8Array {
  const head = new TextEncoder().encode(`%PDF-1.7\n4 0 obj\n${dictionary}\nstream\r\n`);
  const tail = new TextEncoder().encode('\nendstream\nendobj\n%%EOF\n');
  const out = new Uint8Array(head.length + data.length + tail.length);
  out.set(head);
  out.set(data, head.length);
  out.set(tail, head.length + data.length);
  return out;
}

const refusal = async (bytes: Uint8Array) =>
  checkPdfStreams(bytes).then(
    () => null,
    (reason: unknown) => reason,
  );

describe('PDF streams', () => {
  it('passes streams that unpack within the limit, plain ones and ones it cannot read', async () => {
    const text = deflateSync(Buffer.from('BT /F1 24 Tf (Hello) Tj ET'));
    expect(await refusal(withStream(`<< /Length ${text.length} /Filter /FlateDecode >>`, text))).toBeNull();
    expect(await refusal(withStream('<< /Length 5 >>', new TextEncoder().encode('hello')))).toBeNull();
    expect(await refusal(withStream('<< /Length 5 /Filter /FlateDecode >>', new TextEncoder().encode('noise')))).toBeNull();
  });

  it.each([
    ['one Flate filter', '/Filter /FlateDecode', 1],
    ['the short name', '/Filter /Fl', 1],
    ['a filter array', '/Filter [/FlateDecode]', 1],
    ['Flate twice, so that each layer stays small', '/Filter [/FlateDecode /FlateDecode]', 2],
  ])('refuses a stream past the limit: %s', async (_, filter, layers) => {
    let data: Buffer = Buffer.alloc(MAX_STREAM_BYTES + 1024 * 1024, 0x20);
    for (let i = 0; i < layers; i++) data = deflateSync(data, { level: 9 });
    const reason = await refusal(withStream(`<< /Length ${data.length} ${filter} >>`, data));
    expect(isPdfLimitError(reason) && reason.limit).toBe('streams');
  });

  it('gives every getDocument the image limit and no evaluation, on a copy of the bytes', () => {
    const bytes = new Uint8Array([1, 2, 3]);
    const options = pdfDocumentOptions(bytes);
    expect(options).toMatchObject({ maxImageSize: 40_000_000, isEvalSupported: false });
    expect(options.data).toEqual(bytes);
    expect(options.data).not.toBe(bytes);
  });
});

describe('PDF bytes', () => {
  const body = (size: number, length?: number) =>
    new Response(new Uint8Array(size), { headers: length === undefined ? {} : { 'content-length': String(length) } });

  it('reads a body up to the limit', async () => {
    expect((await readPdfBody(body(1000))).length).toBe(1000);
  });

  it('stops at a declared length past the limit', async () => {
    const reason = await readPdfBody(body(10, MAX_PDF_BYTES + 1)).catch((e: unknown) => e);
    expect(isPdfLimitError(reason) && reason.limit).toBe('bytes');
  });

  it('stops a body that runs past the limit without declaring it', async () => {
    const reason = await readPdfBody(body(MAX_PDF_BYTES + 1)).catch((e: unknown) => e);
    expect(isPdfLimitError(reason) && reason.limit).toBe('bytes');
  });
});

describe('shown file names', () => {
  it.each([
    ['Rechnung\u202efdp.sh', 'Rechnungfdp.sh'],
    ['a\u202a\u202b\u202c\u202d\u2066\u2067\u2068\u2069b.pdf', 'ab.pdf'],
    ['\ufeffBe\u200bri\u200c\u200d\u200e\u200fcht\u2060.pdf', 'Bericht.pdf'],
    ['Brief\u{e0041}\u{e007f}.pdf', 'Brief.pdf'],
    ['a\u0085b\u009f\u0007.pdf', 'ab.pdf'],
    ['Ärztebrief – März.pdf', 'Ärztebrief – März.pdf'],
  ])('%j is shown as %j', (name, shown) => expect(shownFileName(name)).toBe(shown));
});
