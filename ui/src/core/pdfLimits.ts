// The limits every PDF opened in the page keeps to, whoever made the file: how many bytes are fetched,
// how far its compressed streams may unpack, how large an image pdf.js decodes, and no code built from
// the file's text. A PDF past them is not drawn; the caller shows the limit's message (or an icon).
// Free of pdf.js itself, so the modules that only fetch stay out of its bundle.

import { Unzlib } from 'fflate';

// The most bytes a PDF may have; the desktop side saves no larger one either.
export const MAX_PDF_BYTES = 50 * 1024 * 1024;
// The most pixels (width × height) of one image pdf.js decodes; a larger image is left out of its page.
export const MAX_IMAGE_PIXELS = 40_000_000;
// The most bytes one compressed stream may unpack to, and all of them together.
export const MAX_STREAM_BYTES = 64 * 1024 * 1024;
export const MAX_UNPACKED_BYTES = 256 * 1024 * 1024;

export type PdfLimit = 'bytes' | 'streams';

export class PdfLimitError extends Error {
  readonly limit: PdfLimit;
  constructor(limit: PdfLimit, message: string) {
    super(message);
    this.name = 'PdfLimitError';
    this.limit = limit;
  }
}

export const isPdfLimitError = (reason: unknown): reason is PdfLimitError => reason instanceof PdfLimitError;

const tooManyBytes = () => new PdfLimitError('bytes', `the PDF is larger than ${MAX_PDF_BYTES} bytes`);

// The options of every getDocument call: the file's bytes (a copy, since pdf.js takes its buffer over)
// with the image limit and without evaluating code.
export function pdfDocumentOptions(bytes: Uint8Array) {
  return { data: bytes.slice(), maxImageSize: MAX_IMAGE_PIXELS, isEvalSupported: false } as const;
}

// The body of an answer, read up to MAX_PDF_BYTES: a declared or actual length past it stops the read
// with a PdfLimitError before the rest arrives.
export async function readPdfBody(answer: Response): Promise<Uint8Array> {
  const declared = Number(answer.headers.get('content-length'));
  if (Number.isFinite(declared) && declared > MAX_PDF_BYTES) {
    void answer.body?.cancel();
    throw tooManyBytes();
  }
  if (!answer.body) {
    const whole = new Uint8Array(await answer.arrayBuffer());
    if (whole.length > MAX_PDF_BYTES) throw tooManyBytes();
    return whole;
  }
  const reader = answer.body.getReader();
  const chunks: Uint8Array[] = [];
  let total = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    total += value.length;
    if (total > MAX_PDF_BYTES) {
      void reader.cancel();
      throw tooManyBytes();
    }
    chunks.push(value);
  }
  const bytes = new Uint8Array(total);
  let at = 0;
  for (const chunk of chunks) {
    bytes.set(chunk, at);
    at += chunk.length;
  }
  return bytes;
}

const ascii = (text: string) => Uint8Array.from(text, (c) => c.charCodeAt(0));
const STREAM = ascii('stream');
const ENDSTREAM = ascii('endstream');
// How many compressed bytes go into the inflation at a time.
const FEED_BYTES = 4096;
// How long the check runs before it lets the page draw and answer once.
const YIELD_AFTER_MS = 30;
// How far before a stream's keyword its dictionary is looked for.
const DICTIONARY_REACH = 4096;

function indexOf(bytes: Uint8Array, word: Uint8Array, from: number): number {
  const first = word[0];
  for (let at = bytes.indexOf(first, from); at >= 0 && at + word.length <= bytes.length; at = bytes.indexOf(first, at + 1)) {
    let k = 1;
    while (k < word.length && bytes[at + k] === word[k]) k++;
    if (k === word.length) return at;
  }
  return -1;
}

function latin1(bytes: Uint8Array): string {
  let text = '';
  for (let i = 0; i < bytes.length; i += 8192) text += String.fromCharCode(...bytes.subarray(i, i + 8192));
  return text;
}

// How many Flate filters a stream's dictionary names before any other filter (0: not Flate first).
function leadingFlateFilters(dictionary: string): number {
  const filter = /\/Filter\s*(\[[^\]]*\]|\/[A-Za-z0-9]+)/.exec(dictionary)?.[1];
  if (!filter) return 0;
  const names = filter.match(/\/[A-Za-z0-9]+/g) ?? [];
  let count = 0;
  while (count < names.length && (names[count] === '/FlateDecode' || names[count] === '/Fl')) count++;
  return count;
}

// How many bytes the data unpacks to through `layers` zlib inflations, counted up to `limit` (more
// than `limit` means past it); a stream that does not inflate cleanly counts what came out before.
// The inflation is fflate's, run here and only counted: the browser's DecompressionStream takes
// minutes over such a stream in WebKitGTK, leaving the viewer waiting that long.
async function unpackedSize(data: Uint8Array, layers: number, limit: number): Promise<number> {
  let total = 0;
  const inflations: Unzlib[] = [];
  // Every layer is fed in small pieces and stops as soon as the count is past the limit: one piece
  // unpacks to at most some 4 MB, so nothing near the whole stream is ever held, at any layer.
  const feed = (layer: number, chunk: Uint8Array, final: boolean) => {
    if (layer === layers) {
      total += chunk.length;
      return;
    }
    let at = 0;
    do {
      const end = Math.min(at + FEED_BYTES, chunk.length);
      inflations[layer].push(chunk.subarray(at, end), final && end === chunk.length);
      at = end;
    } while (at < chunk.length && total <= limit);
  };
  for (let layer = 0; layer < layers; layer++) {
    inflations.push(new Unzlib((out, final) => feed(layer + 1, out, final)));
  }
  let since = performance.now();
  try {
    for (let at = 0; at < data.length && total <= limit; at += FEED_BYTES) {
      const end = Math.min(at + FEED_BYTES, data.length);
      feed(0, data.subarray(at, end), end === data.length);
      // Hands the thread back now and then, so the page goes on drawing and answering meanwhile.
      if (performance.now() - since > YIELD_AFTER_MS) {
        await new Promise((resolve) => setTimeout(resolve, 0));
        since = performance.now();
      }
    }
  } catch {
    // Damaged or encrypted data: pdf.js deals with it (or refuses the file) itself.
  }
  return total;
}

// Refuses a PDF whose compressed streams unpack past MAX_STREAM_BYTES each or MAX_UNPACKED_BYTES
// together (a small file that would fill the memory once drawn). Every stream of the file is looked
// at, object streams among them, so that no object hides inside another; nothing unpacked is kept.
export async function checkPdfStreams(bytes: Uint8Array): Promise<void> {
  let unpacked = 0;
  for (let at = indexOf(bytes, STREAM, 0); at >= 0; at = indexOf(bytes, STREAM, at + STREAM.length)) {
    if (at > 2 && bytes[at - 1] === 0x64 && bytes[at - 2] === 0x6e && bytes[at - 3] === 0x65) continue; // "endstream"
    // The keyword ends its line ("\r\n", "\n" or a lone "\r"); anything else is no stream's start.
    let start = at + STREAM.length;
    if (bytes[start] === 0x0d) {
      start++;
      if (bytes[start] === 0x0a) start++;
    } else if (bytes[start] === 0x0a) {
      start++;
    } else {
      continue;
    }
    const layers = leadingFlateFilters(
      latin1(bytes.subarray(Math.max(0, at - DICTIONARY_REACH), at))
        .split(/\bobj\b/)
        .pop() ?? '',
    );
    if (layers === 0) continue;
    const end = indexOf(bytes, ENDSTREAM, start);
    let last = end < 0 ? bytes.length : end;
    while (last > start && (bytes[last - 1] === 0x0a || bytes[last - 1] === 0x0d)) last--;
    const data = bytes.subarray(start, last);
    const size = await unpackedSize(data, layers, MAX_STREAM_BYTES);
    unpacked += size;
    if (size > MAX_STREAM_BYTES || unpacked > MAX_UNPACKED_BYTES) {
      throw new PdfLimitError('streams', 'the PDF unpacks to more data than may be drawn');
    }
    at = end < 0 ? bytes.length : end;
  }
}
