import { beforeAll, describe, expect, it } from 'vitest';
import { setLocale } from '../i18n/texts';
import { isDownloadable } from './documents';
import { validateDocument } from './CreateDialogs';
import { choiceDiffers } from './sharing';
import { normalizeDocument } from './documents';
import {
  DOCX_TYPE,
  findInOwnDocuments,
  MAX_UPLOAD_BYTES,
  NOT_CONFIRMED_PREFIX,
  PDF_TYPE,
  RECENT_UPLOAD_MS,
  refusal,
  sendAll,
  uploadedMatch,
  withAgain,
  type UploadItem,
} from './upload';

beforeAll(() => setLocale('en'));

describe('upload checks', () => {
  it.each([
    ['a.pdf', PDF_TYPE, 10, null],
    ['B.DOCX', DOCX_TYPE, 10, null],
    ['notes.txt', 'text/plain', 10, 'Only PDF and Word (.docx) files are supported'],
    ['fake.pdf', 'text/plain', 10, 'Only PDF and Word (.docx) files are supported'],
    ['edge.pdf', PDF_TYPE, MAX_UPLOAD_BYTES, null],
    ['big.pdf', PDF_TYPE, MAX_UPLOAD_BYTES + 1, 'The file is larger than 10 MB'],
  ])('%s (%s, %i bytes)', (name, type, size, reason) => {
    expect(refusal({ name, type, size })).toBe(reason);
  });

  it('sends one file after another and reports each outcome', async () => {
    const items: UploadItem[] = ['a.pdf', 'b.pdf', 'c.pdf'].map((name, i) => ({
      id: String(i),
      file: new File(['x'], name, { type: PDF_TYPE }),
      status: 'pending',
      progress: 0,
    }));
    let running = 0;
    const seen: string[] = [];
    const send = async (_f: unknown, fileName: string) => {
      expect(++running).toBe(1);
      await Promise.resolve();
      running -= 1;
      if (fileName === 'b.pdf') return { success: false, error: 'voll' };
      if (fileName === 'c.pdf') throw new Error('weg');
      return { success: true, document: { id: 'n1', title: '', fileType: 'pdf', originalFileUrl: '' } };
    };
    const result = await sendAll(items, 'org', (id, patch) => seen.push(`${id}:${patch.status}${patch.error ? ' ' + patch.error : ''}`), send);
    expect(result).toEqual({ uploaded: ['n1'], failed: 2 });
    expect(seen).toEqual(['0:uploading', '0:completed', '1:uploading', '1:error voll', '2:uploading', '2:error weg']);
  });
});

describe('an upload that was not confirmed', () => {
  const NOW = Date.parse('2026-12-19T18:00:00Z');
  const file = new File(['%PDF-1.7 zwölf'], 'Befund.pdf', { type: PDF_TYPE });
  const stored = (patch: Record<string, unknown> = {}) =>
    normalizeDocument({
      id: 'd1',
      title: 'Befund.pdf',
      fileSizeBytes: file.size,
      createdBy: 'me',
      createdAt: new Date(NOW - 60_000).toISOString(),
      ...patch,
    });
  // The native error body as the bridge rejects with it, and the message the item shows.
  const unconfirmed = `Network error: ${NOT_CONFIRMED_PREFIX}: the file was sent, but no complete answer came. It may have been stored - reload the documents to check before uploading it again: request to https://web.example/api/knowledge/upload failed: transfer closed with 52 bytes remaining to read`;
  const rejection = JSON.stringify({ code: 'NETWORK_ERROR', message: unconfirmed, details: null });
  const item = (patch: Partial<UploadItem> = {}): UploadItem => ({ id: 'i', file, status: 'pending', progress: 0, ...patch });
  const ok = (id: string) => ({ success: true, document: { id, title: '', fileType: 'pdf', originalFileUrl: '' } });

  it.each([
    ['the same file, a minute old', {}, 'd1'],
    ['its name without the extension', { title: 'Befund' }, 'd1'],
    ['without a creator, but own', { createdBy: undefined, isOwner: true }, 'd1'],
    ['another size', { fileSizeBytes: file.size + 1 }, null],
    ['no size', { fileSizeBytes: undefined }, null],
    ['another name', { title: 'Befund2.pdf' }, null],
    ['another creator', { createdBy: 'ben' }, null],
    ['without a creator and not own', { createdBy: undefined }, null],
    ['older than the window', { createdAt: new Date(NOW - RECENT_UPLOAD_MS - 1).toISOString() }, null],
    ['without a creation time', { createdAt: undefined }, null],
  ])('finds %s: %s', (_case, patch, expected) => {
    expect(uploadedMatch([normalizeDocument({ id: 'other', title: 'x.pdf' }), stored(patch)], file, 'me', NOW)).toBe(expected);
  });

  it('is no upload of an unknown person', () => {
    expect(uploadedMatch([stored()], file, null, NOW)).toBeNull();
  });

  it('looks in the newest page of the own documents', async () => {
    const asked: unknown[] = [];
    const invoke = async <T>(name: string, args?: Record<string, unknown>) => {
      asked.push({ name, ...args });
      return { documents: [{ id: 'd7', title: 'Befund.pdf', fileSizeBytes: file.size, createdBy: 'me', createdAt: new Date().toISOString() }] } as T;
    };
    expect(await findInOwnDocuments(() => 'me', invoke)(file, 'org')).toBe('d7');
    expect(asked).toEqual([expect.objectContaining({ name: 'knowledge_list_documents', organizationId: 'org', scope: 'mine', before: null, q: null })]);
  });

  it('is looked for at once, and found counts as uploaded without a second send', async () => {
    const sent: string[] = [];
    const seen: Partial<UploadItem>[] = [];
    const send = async (_f: unknown, name: string) => {
      sent.push(name);
      throw rejection;
    };
    const result = await sendAll(
      [item()],
      'org',
      (_id, patch) => seen.push(patch),
      send,
      async () => 'd1',
    );
    expect(result).toEqual({ uploaded: ['d1'], failed: 0 });
    expect(sent).toEqual(['Befund.pdf']);
    expect(seen.at(-1)).toMatchObject({ status: 'completed', unconfirmed: false });
  });

  it('not found stays marked; the retry finds the late document and sends nothing', async () => {
    let sends = 0;
    let listed: string | null = null;
    let state = item();
    const update = (_id: string, patch: Partial<UploadItem>) => (state = { ...state, ...patch });
    const send = async () => {
      sends += 1;
      throw rejection;
    };
    const find = async () => listed;
    expect(await sendAll([state], 'org', update, send, find)).toEqual({ uploaded: [], failed: 1 });
    expect(state).toMatchObject({ status: 'error', error: unconfirmed, unconfirmed: true });
    // The server stored it after all; the person retries.
    listed = 'd1';
    state = { ...state, status: 'pending' };
    expect(await sendAll([state], 'org', update, send, find)).toEqual({ uploaded: ['d1'], failed: 0 });
    expect(sends).toBe(1);
    expect(state).toMatchObject({ status: 'completed', unconfirmed: false });
  });

  it.each([
    ['nothing found', async () => null],
    ['the look itself failed', async () => Promise.reject(new Error('offline'))],
  ])('a retry with %s sends the file again', async (_case, find) => {
    const sent: string[] = [];
    const send = async (_f: unknown, name: string) => (sent.push(name), ok('d2'));
    expect(await sendAll([item({ unconfirmed: true })], 'org', () => {}, send, find)).toEqual({ uploaded: ['d2'], failed: 0 });
    expect(sent).toEqual(['Befund.pdf']);
  });

  it('a plain failure of a retry keeps the mark; a plain failure alone is not looked for', async () => {
    let looks = 0;
    const find = async () => ((looks += 1), null);
    const send = async () => ({ success: false, error: 'voll' });
    let last: Partial<UploadItem> = {};
    await sendAll([item({ unconfirmed: true })], 'org', (_id, p) => (last = p), send, find);
    expect(last).toMatchObject({ status: 'error', error: 'voll', unconfirmed: true });
    expect(looks).toBe(1);
    await sendAll([item()], 'org', (_id, p) => (last = p), send, find);
    expect(last).toMatchObject({ status: 'error', error: 'voll', unconfirmed: false });
    expect(looks).toBe(1);
  });

  it("a file added again takes the unconfirmed item's place; another file is added", () => {
    const list = [item({ status: 'error', error: unconfirmed, unconfirmed: true }), item({ id: 'j', status: 'error', error: 'voll' })];
    const again = item({ id: 'new', file: new File(['%PDF-1.7 zwölf'], 'Befund.pdf', { type: PDF_TYPE }) });
    const other = item({ id: 'other', file: new File(['x'], 'Befund.pdf', { type: PDF_TYPE }) });
    const next = withAgain(list, [again, other]);
    expect(next.map((i) => [i.id, i.status, i.unconfirmed])).toEqual([
      ['i', 'pending', true],
      ['j', 'error', undefined],
      ['other', 'pending', undefined],
    ]);
  });
});

describe('document rules', () => {
  it.each([
    ['', '<p>x</p>', 'Title is required'],
    ['  ', '<p>x</p>', 'Title is required'],
    ['T', '<p> </p><br>', 'Content cannot be empty'],
    ['T', '<p>x</p>', null],
  ])('validates title %j with content %j', (title, content, result) => {
    expect(validateDocument(title, content)).toBe(result);
  });

  it.each([
    [{ fileType: 'docx' }, false],
    [{ fileType: 'PDF', originalFileUrl: 'u' }, true],
    [{ fileType: undefined }, true],
  ])('downloadable %j: %s', (doc, expected) => {
    expect(isDownloadable(doc)).toBe(expected);
  });

  it.each([
    [{ shared: true, users: ['a', 'b'] }, { shared: true, users: ['b', 'a'] }, false],
    [{ shared: true, users: ['a'] }, { shared: true, users: ['a', 'b'] }, true],
    [{ shared: true, users: [] }, { shared: false, users: [] }, true],
  ])('choice %j against %j differs: %s', (a, b, expected) => {
    expect(choiceDiffers(a, b)).toBe(expected);
  });
});
