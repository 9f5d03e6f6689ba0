import { afterEach, describe, expect, it, vi } from 'vitest';
import { Buffer } from 'node:buffer';
import type { EventMessage, NativeBridge } from './bridge';
import { bytesToBase64, listenFileDrop, mimeTypeOf, readDroppedFiles, readDroppedFilesReport } from './files';
import * as logging from './logger';

afterEach(() => {
  delete window.__CORVELLA__;
  vi.restoreAllMocks();
});

function withFiles(files: Record<string, number[]>) {
  const handlers = new Map<string, (m: EventMessage) => void>();
  const bridge: NativeBridge = {
    invoke: async (name, args) => {
      expect(name).toBe('plugin:fs|read_file');
      const path = (args as { path: string }).path;
      if (path in files) return files[path];
      throw `failed to open file at path: ${path}`;
    },
    listen: async (event, handler) => {
      handlers.set(event, handler);
      return () => handlers.delete(event);
    },
  };
  window.__CORVELLA__ = bridge;
  const emit = (event: string, payload: unknown) => handlers.get(event)?.({ event, id: 1, payload });
  return { emit };
}

describe('MIME type by extension', () => {
  it.each([
    ['a.pdf', 'application/pdf'],
    ['A.PDF', 'application/pdf'],
    ['x.png', 'image/png'],
    ['x.jpg', 'image/jpeg'],
    ['x.JPEG', 'image/jpeg'],
    ['x.gif', 'image/gif'],
    ['x.webp', 'image/webp'],
    ['t.csv', 'text/csv'],
    ['notes.txt', 'application/octet-stream'],
    ['README', 'application/octet-stream'],
    ['archive.tar.gz', 'application/octet-stream'],
  ])('%s is %s', (name, mime) => expect(mimeTypeOf(name)).toBe(mime));
});

describe('base64', () => {
  it('encodes a 10 MiB file without running out of stack, byte for byte', () => {
    const bytes = new Uint8Array(10 * 1024 * 1024);
    for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 31 + 7) & 0xff;
    const encoded = bytesToBase64(bytes);
    expect(encoded).toBe(Buffer.from(bytes).toString('base64'));
  });

  it.each([
    [[], ''],
    [[0], 'AA=='],
    [[255, 254], '//4='],
    [[77, 97, 110], 'TWFu'],
  ])('%j gives %s', (bytes, text) => expect(bytesToBase64(Uint8Array.from(bytes))).toBe(text));
});

describe('reading dropped files', () => {
  it('reads what it can, logs and skips the rest, in the order of the paths', async () => {
    withFiles({ '/home/a/Scan.PDF': [37, 80, 68, 70] });
    const error = vi.spyOn(logging.logger, 'error');
    const attachments = await readDroppedFiles(['/home/a/Scan.PDF', '/home/a/gone.pdf']);
    expect(attachments).toEqual([{ name: 'Scan.PDF', mime_type: 'application/pdf', size: 4, base64: 'JVBERg==' }]);
    expect(error).toHaveBeenCalledTimes(1);
    expect(error.mock.calls[0][0]).toBe('[API:FILE-READ-ERROR]');
    const report = await readDroppedFilesReport(['gone.csv', '/home/a/Scan.PDF']);
    expect(report.unreadable).toEqual(['gone.csv']);
    expect(report.read.map((r) => r.path)).toEqual(['/home/a/Scan.PDF']);
  });
});

describe('listenFileDrop', () => {
  it('ignores an empty enter and gives a plain-list drop no position', async () => {
    const { emit } = withFiles({});
    const enter = vi.fn();
    const leave = vi.fn();
    const drop = vi.fn();
    const stop = listenFileDrop({ onDragEnter: enter, onDragLeave: leave, onDrop: drop });
    await Promise.resolve();
    emit('file-drag-enter', { paths: [], position: { x: 1, y: 2 } });
    emit('file-drag-enter', []);
    expect(enter).not.toHaveBeenCalled();
    emit('file-drag-enter', { paths: ['/a.pdf'], position: { x: 1, y: 2 } });
    emit('file-drag-enter', ['/a.pdf']);
    expect(enter).toHaveBeenCalledTimes(2);
    emit('file-drag-leave', null);
    expect(leave).toHaveBeenCalledTimes(1);
    emit('file-drop', ['/a.pdf']);
    emit('file-drop', { paths: ['/b.pdf'], position: { x: 12, y: 40 } });
    expect(drop.mock.calls).toEqual([
      [['/a.pdf'], undefined],
      [['/b.pdf'], { x: 12, y: 40 }],
    ]);
    stop();
    emit('file-drop', ['/c.pdf']);
    expect(drop).toHaveBeenCalledTimes(2);
  });
});
