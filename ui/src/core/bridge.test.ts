import { afterEach, describe, expect, it, vi } from 'vitest';
import { BRIDGE_MISSING, invoke, invokeBytes, listen, readErrorBody, type EventMessage, type NativeBridge } from './bridge';

function fakeBridge() {
  const handlers = new Map<string, (m: EventMessage) => void>();
  const ended: string[] = [];
  let resolveListen: (() => void) | undefined;
  const bridge: NativeBridge = {
    invoke: vi.fn(async (name: string, args?: Record<string, unknown>) => ({ name, args })),
    listen: (event, handler) =>
      new Promise((resolve) => {
        handlers.set(event, handler);
        resolveListen = () => resolve(() => ended.push(event));
      }),
  };
  return { bridge, handlers, ended, settle: () => resolveListen?.() };
}

afterEach(() => {
  delete window.__CORVELLA__;
});

describe('invoke', () => {
  it('passes the command and its argument object through', async () => {
    const f = fakeBridge();
    window.__CORVELLA__ = f.bridge;
    await expect(invoke('get_app_version', { a: 1 })).resolves.toEqual({ name: 'get_app_version', args: { a: 1 } });
    await expect(invoke('x')).resolves.toEqual({ name: 'x', args: {} });
  });

  it('rejects with a plain text when no bridge is present', async () => {
    await expect(invoke('get_app_version')).rejects.toBe(BRIDGE_MISSING);
  });
});

describe('invokeBytes', () => {
  it('hands the raw body, its arguments and headers to the byte path', async () => {
    const f = fakeBridge();
    const invokeBytesSpy = vi.fn(async () => new Uint8Array([1, 2]));
    window.__CORVELLA__ = { ...f.bridge, invokeBytes: invokeBytesSpy };
    const body = new Uint8Array([37, 80, 68, 70]);
    await expect(invokeBytes('knowledge_save_download', body, { headers: { 'x-file-name': 'a' } })).resolves.toEqual(new Uint8Array([1, 2]));
    expect(invokeBytesSpy).toHaveBeenCalledWith('knowledge_save_download', body, { headers: { 'x-file-name': 'a' } });
  });

  it('refuses as a missing bridge when the bridge has no byte path', async () => {
    window.__CORVELLA__ = fakeBridge().bridge;
    await expect(invokeBytes('knowledge_pdf', new Uint8Array(0))).rejects.toBe(BRIDGE_MISSING);
    delete window.__CORVELLA__;
    await expect(invokeBytes('knowledge_pdf', new Uint8Array(0))).rejects.toBe(BRIDGE_MISSING);
  });
});

describe('listen', () => {
  it('delivers payloads until unsubscribed and ends the native subscription', async () => {
    const f = fakeBridge();
    window.__CORVELLA__ = f.bridge;
    const seen: unknown[] = [];
    const stop = listen('dictation://state', (p) => seen.push(p));
    f.settle();
    await Promise.resolve();
    f.handlers.get('dictation://state')!({ event: 'dictation://state', id: 1, payload: { state: 'listening' } });
    stop();
    f.handlers.get('dictation://state')!({ event: 'dictation://state', id: 1, payload: { state: 'idle' } });
    expect(seen).toEqual([{ state: 'listening' }]);
    expect(f.ended).toEqual(['dictation://state']);
  });

  it('ends a subscription that completes after the view already unsubscribed', async () => {
    const f = fakeBridge();
    window.__CORVELLA__ = f.bridge;
    const seen: unknown[] = [];
    const stop = listen('e', (p) => seen.push(p));
    stop();
    f.settle();
    await Promise.resolve();
    await Promise.resolve();
    f.handlers.get('e')!({ event: 'e', id: 2, payload: 'late' });
    expect(seen).toEqual([]);
    expect(f.ended).toEqual(['e']);
  });
});

describe('readErrorBody', () => {
  it.each([
    ['a full body', '{"code":"NOTE_CONFLICT","message":"m","details":"d"}', { code: 'NOTE_CONFLICT', message: 'm', details: 'd' }],
    ['missing message and details', '{"code":"UNAUTHORIZED"}', { code: 'UNAUTHORIZED', message: '', details: null }],
    [
      'a documents failure with its status',
      '{"code":"DOCUMENT_HTTP","message":"Documents API answered HTTP 409","details":null,"status":409}',
      { code: 'DOCUMENT_HTTP', message: 'Documents API answered HTTP 409', details: null, status: 409 },
    ],
    ['a status that is no number', '{"code":"DOCUMENT_HTTP","status":"409"}', { code: 'DOCUMENT_HTTP', message: '', details: null }],
    ['the shell refusal text', 'Command notes_update not found', null],
    ['a body without a code', '{"message":"m"}', null],
    ['JSON that is no object', '42', null],
    ['no text at all', new Error('boom'), null],
  ])('%s', (_name, reason, body) => {
    expect(readErrorBody(reason)).toEqual(body);
  });
});
