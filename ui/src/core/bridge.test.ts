import { afterEach, describe, expect, it, vi } from 'vitest';
import { BRIDGE_MISSING, invoke, listen, type EventMessage, type NativeBridge } from './bridge';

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
