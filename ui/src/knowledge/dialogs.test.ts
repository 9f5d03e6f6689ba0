import { beforeAll, describe, expect, it } from 'vitest';
import { setLocale } from '../i18n/texts';
import { isDownloadable } from './documents';
import { validateDocument } from './CreateDialogs';
import { choiceDiffers } from './sharing';
import { DOCX_TYPE, MAX_UPLOAD_BYTES, PDF_TYPE, refusal, sendAll, type UploadItem } from './upload';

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
