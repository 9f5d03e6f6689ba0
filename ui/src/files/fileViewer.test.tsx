import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { mountReactHost } from '../testing/reactHost';
import { FileViewer } from './FileViewer';

const host = mountReactHost();
const b64url = (value: unknown) => Buffer.from(JSON.stringify(value)).toString('base64url');
const signed = (name: string, expMs: number) =>
  `https://storage.test/${name}?token=${b64url({ alg: 'HS256' })}.${b64url({ exp: Math.floor(expMs / 1000) })}.sig`;

afterEach(() => {
  vi.useRealTimers();
});

describe('file viewer freshness', () => {
  it('keeps an address with 6 minutes left, then renews it at the 4-minute check', async () => {
    vi.useFakeTimers({ now: Date.UTC(2026, 0, 1, 12), toFake: ['setInterval', 'clearInterval', 'Date'] });
    const start = Date.now();
    const first = signed('a.png', start + 6 * 60_000);
    const renewed = signed('b.png', start + 60 * 60_000);
    const refresh = vi.fn(async () => renewed);
    await act(async () => host.root.render(<FileViewer url={first} type="image/png" name="a.png" documentId="d" refresh={refresh} />));
    expect(host.element.querySelector('img')?.getAttribute('src')).toBe(first);
    expect(refresh).not.toHaveBeenCalled();
    await act(async () => {
      vi.advanceTimersByTime(4 * 60_000);
    });
    expect(refresh).toHaveBeenCalledWith('d');
    expect(host.element.querySelector('img')?.getAttribute('src')).toBe(renewed);
  });

  it('shows the error state when the renewal fails', async () => {
    const refresh = vi.fn(async () => {
      throw 'refresh failed';
    });
    await act(async () => host.root.render(<FileViewer url="https://storage.test/x.png" type="png" documentId="d" refresh={refresh} />));
    expect(host.element.querySelector('[data-file-viewer-state="error"]')).not.toBeNull();
  });

  it('says the file is unavailable without an address or bytes', async () => {
    await act(async () => host.root.render(<FileViewer url={null} type="pdf" />));
    expect(host.element.querySelector('[data-file-viewer-state="unavailable"]')).not.toBeNull();
  });
});
