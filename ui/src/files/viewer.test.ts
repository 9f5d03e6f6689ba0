import { afterEach, describe, expect, it, vi } from 'vitest';
import type { NativeBridge } from '../core/bridge';
import { t } from '../i18n/texts';
import {
  dateLine,
  DocumentDownloadError,
  downloadDocument,
  downloadFailureText,
  normaliseDocument,
  pdfFileName,
  renderAndSave,
  reportDownload,
  savedFileName,
  type DownloadStage,
  type PdfProgress,
} from './documentDownload';
import { addressFreshness, tokenExpiry } from './fileLinks';
import { fileTitle, messageTitle } from './panelSource';
import { withTag } from './TagEditor';

const NOW = Date.UTC(2026, 0, 1, 12, 0, 0);
const b64url = (value: unknown) => Buffer.from(JSON.stringify(value)).toString('base64url');
const jwt = (claims: unknown) => `${b64url({ alg: 'HS256' })}.${b64url(claims)}.sig`;
const signed = (token: string) => `https://storage.example/doc.pdf?token=${encodeURIComponent(token)}`;
const expIn = (minutes: number) => jwt({ exp: Math.floor((NOW + minutes * 60_000) / 1000) });

afterEach(() => {
  delete window.__CORVELLA__;
  vi.restoreAllMocks();
});

describe('signed address freshness', () => {
  it.each([
    ['no token', 'https://storage.example/doc.pdf', 'refresh', 'keep'],
    ['not http(s)', 'file:///tmp/doc.pdf', 'refresh', 'keep'],
    ['unreadable token', signed('not-a-jwt'), 'keep', 'keep'],
    ['token without exp', signed(jwt({ sub: 'x' })), 'keep', 'keep'],
    ['exp in 4 minutes', signed(expIn(4)), 'refresh', 'refresh'],
    ['exp in 6 minutes', signed(expIn(6)), 'keep', 'keep'],
    ['expired', signed(expIn(-1)), 'refresh', 'refresh'],
  ])('%s: %s before display, %s later', (_, address, display, periodic) => {
    expect(addressFreshness(address, NOW, 'display')).toBe(display);
    expect(addressFreshness(address, NOW, 'periodic')).toBe(periodic);
  });

  it('reads exp in seconds from the middle part', () => {
    expect(tokenExpiry(jwt({ exp: 1700000000 }))).toBe(1700000000 * 1000);
    expect(tokenExpiry('a.b')).toBeNull();
  });
});

describe('panel titles', () => {
  it.each([
    ['# Heading\nbody', 'Heading'],
    ['###   Deep  \nbody', 'Deep'],
    ['Plain first line', 'Plain first line'],
    ['\nsecond line', 'Untitled'],
    ['#', 'Untitled'],
    ['x'.repeat(130), 'x'.repeat(100)],
  ])('%j is titled %j', (markdown, title) => expect(messageTitle(markdown, 'Untitled')).toBe(title));

  it('titles a sent file by name, else PDF for a PDF, else Untitled', () => {
    expect(fileTitle('a.png', 'image/png', 'Untitled')).toBe('a.png');
    expect(fileTitle('', 'application/pdf', 'Untitled')).toBe('PDF');
    expect(fileTitle('', 'text/plain', 'Untitled')).toBe('Untitled');
  });
});

describe('download failure texts', () => {
  it.each<[DownloadStage, string | null]>([
    ['fetch', 'knowledge.document.downloadFailed'],
    ['original', 'knowledge.document.downloadFailed'],
    ['render', 'knowledge.document.downloadFailed'],
    ['save', 'knowledge.document.downloadFailed'],
    ['nothing_to_download', 'knowledge.document.downloadFailed'],
    ['image_unavailable', 'knowledge.document.downloadImageUnavailable'],
    ['cancelled', null],
  ])('%s shows %s', (stage, key) => expect(downloadFailureText(stage)).toBe(key === null ? null : t(key)));
});

describe('document records for downloads', () => {
  it('reads camelCase and snake_case alike', () => {
    const camel = normaliseDocument({ id: 'd', fileType: 'PDF', originalFileUrl: 'https://x/y' });
    const snake = normaliseDocument({ id: 'd', file_type: 'pdf', original_file_url: 'https://x/y' });
    expect(camel).toEqual(snake);
    expect(camel).toMatchObject({ kind: 'file', fileType: 'pdf' });
    expect(normaliseDocument({ id: 'p', content: '<p>x</p>', content_format: 'html' })).toMatchObject({ kind: 'prose', contentFormat: 'html' });
    expect(normaliseDocument({ id: 'p', content: 'x' })).toMatchObject({ kind: 'prose', contentFormat: 'markdown' });
  });

  it('names the PDF by title and dates it in the print language', () => {
    expect(pdfFileName('  ')).toBe(`${t('knowledge.document.untitledDocument')}.pdf`);
    expect(pdfFileName('Q1 / plan')).toBe('Q1 / plan.pdf');
    const doc = { lastEditedAt: '2026-03-03T10:00:00Z', createdAt: '2025-01-01T00:00:00Z' };
    expect(dateLine(doc, 'en')).toBe('Last edited 3 March 2026');
    expect(dateLine(doc, 'de')).toBe('Zuletzt bearbeitet 3. März 2026');
    expect(dateLine({ lastEditedAt: 'soon', createdAt: '' }, 'en')).toBe('');
    expect(savedFileName('/Users/a/Downloads/Plan (1).pdf')).toBe('Plan (1).pdf');
  });
});

function scripted(commands: Record<string, (args: unknown, headers?: Record<string, string>) => unknown>) {
  const calls: { name: string; args: unknown; headers?: Record<string, string> }[] = [];
  const run = async (name: string, args: unknown, headers?: Record<string, string>) => {
    calls.push({ name, args, headers });
    const command = commands[name];
    if (!command) throw `unknown command ${name}`;
    return command(args, headers);
  };
  const bridge: NativeBridge = {
    invoke: (name, args) => run(name, args),
    invokeBytes: (name, body, options) => run(name, body, options?.headers),
    listen: async () => () => {},
  };
  window.__CORVELLA__ = bridge;
  return calls;
}

const noToast: PdfProgress = { showPreparing: () => () => {} };

describe('download outcome', () => {
  it.each([
    ['a saved path', '/home/a/Downloads/Befund (1).pdf', 'Befund (1).pdf'],
    ['an answer without a last segment', '', 'Befund'],
  ])('%s names %s', async (_, path, filename) => {
    await expect(reportDownload(Promise.resolve(path), 'Befund')).resolves.toEqual({ ok: true, text: t('knowledge.fileViewer.downloadSaved', { filename }) });
  });

  it('a failed original says the download failed', async () => {
    await expect(reportDownload(Promise.reject(new DocumentDownloadError('original')))).resolves.toEqual({
      ok: false,
      text: t('knowledge.document.downloadFailed'),
    });
  });
});

describe('desktop download', () => {
  it.each([
    ['a file with its original', { fileType: 'docx', originalFileUrl: 'https://x/y' }, 'original'],
    ['a file without one', { fileType: 'pdf' }, 'nothing_to_download'],
  ])('%s', async (_, record, outcome) => {
    const calls = scripted({ knowledge_get_document: () => ({ id: 'd', ...record }), download_knowledge_file: () => '/dl/y.docx' });
    const run = downloadDocument('d', noToast);
    if (outcome === 'original') await expect(run).resolves.toBe('/dl/y.docx');
    else await expect(run).rejects.toMatchObject({ stage: outcome });
    expect(calls[0]).toMatchObject({ name: 'knowledge_get_document', args: { documentId: 'd' } });
  });

  it('renders a prose document and saves it under its percent-encoded title', async () => {
    const pdf = new Uint8Array([37, 80, 68, 70]);
    const calls = scripted({
      knowledge_get_document: () => ({ id: 'd', title: 'Plan ä/1', content: '# x', lastEditedAt: '2026-03-03T10:00:00Z' }),
      knowledge_pdf: () => pdf,
      knowledge_save_download: () => '/dl/Plan ä-1.pdf',
    });
    await expect(downloadDocument('d', noToast)).resolves.toBe('/dl/Plan ä-1.pdf');
    const request = JSON.parse(new TextDecoder().decode(calls[1].args as Uint8Array));
    expect(request).toMatchObject({ title: 'Plan ä/1', content: '# x', contentFormat: 'markdown' });
    expect(request.dateLabel).toMatch(/2026/);
    expect(calls[2].headers).toEqual({ 'x-file-name': encodeURIComponent('Plan ä/1.pdf') });
  });

  it.each([
    [{ code: 'DOCUMENT_HTTP', message: 'x', details: null, status: 422 }, 'image_unavailable'],
    [{ code: 'DOCUMENT_HTTP', message: 'x', details: null, status: 500 }, 'render'],
  ])('a render failure %j is stage %s', async (body, stage) => {
    scripted({
      knowledge_pdf: () => {
        throw JSON.stringify(body);
      },
    });
    await expect(renderAndSave({ title: 't', content: 'c', contentFormat: 'html', dateLabel: '' }, noToast)).rejects.toMatchObject({ stage });
  });

  it('drops a cancelled render and takes the toast away', async () => {
    let answer: (v: Uint8Array) => void = () => {};
    const calls = scripted({ knowledge_pdf: () => new Promise((resolve) => (answer = resolve)), knowledge_save_download: () => '/x' });
    const hide = vi.fn();
    let cancel = () => {};
    const run = renderAndSave({ title: 't', content: 'c', contentFormat: 'html', dateLabel: '' }, { showPreparing: (_, c) => ((cancel = c), hide) });
    cancel();
    await expect(run).rejects.toBeInstanceOf(DocumentDownloadError);
    await expect(run).rejects.toMatchObject({ stage: 'cancelled' });
    answer(new Uint8Array([1]));
    expect(hide).toHaveBeenCalledOnce();
    expect(calls.map((c) => c.name)).toEqual(['knowledge_pdf']);
  });
});

describe('tag editor', () => {
  it('adds trimmed, capped, unique tags up to 20', () => {
    expect(withTag(['a'], '  b ')).toEqual(['a', 'b']);
    expect(withTag(['a'], 'a')).toEqual(['a']);
    expect(withTag([], 'x'.repeat(50))).toEqual(['x'.repeat(40)]);
    const full = Array.from({ length: 20 }, (_, i) => `t${i}`);
    expect(withTag(full, 'more')).toEqual(full);
  });
});
