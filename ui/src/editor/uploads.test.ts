import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setLocale } from '../i18n/texts';
import { visibleCount } from './Toolbar';
import { pollDelay, refusalText, uploadImage, type UploadJob } from './imageUploads';

const ID = '3f2b8c1e-7a4d-4e9b-9c2a-1d5e6f708192';
type Answer = { status: number; body: unknown };

// A scripted bridge: images_request answers by "METHOD path"; every call is recorded.
function bridge(routes: Record<string, Answer | (() => Answer)>) {
  const calls: string[] = [];
  window.__CORVELLA__ = {
    invoke: async (name, args) => {
      if (name === 'images_storage') return { supabaseUrl: 'https://storage.test', anonKey: 'k' };
      const key = `${args?.method} ${args?.path}`;
      calls.push(key);
      const route = routes[key];
      if (!route) throw new Error(`no route ${key}`);
      return typeof route === 'function' ? route() : route;
    },
    listen: async () => () => {},
  };
  return calls;
}

function job(size = 4): UploadJob {
  return {
    id: ID,
    container: { kind: 'note', id: ID },
    fileName: 'a.png',
    fileType: 'image/png',
    bytes: new ArrayBuffer(size),
    ready: async () => {},
    saved: async () => {},
  };
}

beforeEach(() => {
  setLocale('en');
  // jsdom's buffers are not the page crypto's own; the digest itself is the platform's business.
  vi.spyOn(crypto.subtle, 'digest').mockResolvedValue(new Uint8Array(32).buffer);
});

afterEach(() => {
  vi.restoreAllMocks();
  delete window.__CORVELLA__;
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('one image upload', () => {
  it('refuses a file above 50 MiB before any image request', async () => {
    const calls = bridge({});
    expect(await uploadImage(job(52_428_801))).toEqual({ kind: 'refused', reason: 'too_large' });
    expect(calls).toEqual([]);
  });

  it('refuses the image as "failed" when its item cannot be created, before any image request', async () => {
    const calls = bridge({});
    const failing = { ...job(), ready: () => Promise.reject(new Error('offline')) };
    expect(await uploadImage(failing)).toEqual({ kind: 'refused', reason: 'failed' });
    expect(calls).toEqual([]);
  });

  it('names the refusals of prepare, and counts a validation error as "invalid"', async () => {
    const cases: [unknown, string][] = [
      [{ error: 'validation_error' }, 'invalid'],
      [{ error: 'container_full' }, 'container_full'],
      [{ error: 'quota_exceeded' }, 'quota_exceeded'],
      [{ error: 'teapot' }, 'failed'],
    ];
    for (const [body, reason] of cases) {
      bridge({ 'POST images': { status: 400, body } });
      expect(await uploadImage(job())).toEqual({ kind: 'refused', reason });
    }
  });

  it('never sends the bytes to another origin than the storage base', async () => {
    const fetch = vi.fn();
    vi.stubGlobal('fetch', fetch);
    const calls = bridge({ 'POST images': { status: 201, body: { upload: { signedUrl: 'https://storage.test.evil.example/x' } } } });
    expect(await uploadImage(job())).toEqual({ kind: 'refused', reason: 'failed' });
    expect(fetch).not.toHaveBeenCalled();
    expect(calls).toEqual(['POST images']);
  });

  it('puts the bytes to the storage with its three headers and follows no redirect', async () => {
    const fetch = vi.fn().mockResolvedValue(new Response('{}', { status: 200 }));
    vi.stubGlobal('fetch', fetch);
    bridge({
      'POST images': { status: 201, body: { upload: { signedUrl: 'https://storage.test/storage/v1/object/upload/sign/x?token=t' } } },
      [`POST images/${ID}/uploaded`]: { status: 202, body: { status: 'live', url: 'https://cdn.test/a.png', width: 2, height: 1 } },
    });
    expect(await uploadImage(job())).toEqual({ kind: 'live' });
    const [url, init] = fetch.mock.calls[0];
    expect(String(url)).toBe('https://storage.test/storage/v1/object/upload/sign/x?token=t');
    expect(init).toMatchObject({
      method: 'PUT',
      redirect: 'error',
      headers: { 'content-type': 'application/octet-stream', 'x-upsert': 'false', apikey: 'k' },
    });
  });

  it('polls after 1, 2, 4, then 8 s and gives up after six minutes', async () => {
    vi.useFakeTimers();
    const calls = bridge({
      'POST images': { status: 200, body: { status: 'processing' } },
      [`GET images/${ID}`]: { status: 200, body: { status: 'processing' } },
    });
    const outcome = uploadImage(job());
    await vi.advanceTimersByTimeAsync(6 * 60_000);
    expect(await outcome).toEqual({ kind: 'refused', reason: 'failed' });
    // 1 + 2 + 4 + 8 × 44 = 359 s: the read before the limit is the last.
    const reads = calls.filter((c) => c.startsWith('GET'));
    expect(reads.length).toBe(1 + 3 + 44);
    expect([0, 1, 2, 3, 4, 10].map(pollDelay)).toEqual([1000, 2000, 4000, 8000, 8000, 8000]);
  });

  it('ends with the refusal the platform names, "unreadable" when it names none, "failed" for a tombstone', async () => {
    const cases: [Answer, string][] = [
      [{ status: 200, body: { status: 'refused', refusal: 'too_many_pixels' } }, 'too_many_pixels'],
      [{ status: 200, body: { status: 'refused' } }, 'unreadable'],
      [{ status: 404, body: { error: 'not_found' } }, 'failed'],
      [{ status: 200, body: { status: 'live', url: 'http://plain.test/a.png', width: 1, height: 1 } }, 'failed'],
    ];
    for (const [read, reason] of cases) {
      bridge({ 'POST images': { status: 200, body: { status: 'awaiting_upload' } }, [`GET images/${ID}`]: read });
      expect(await uploadImage(job())).toEqual({ kind: 'refused', reason });
    }
  });
});

describe('refusal texts', () => {
  it('name the file, and every unknown reason reads "try again"', () => {
    expect(refusalText('too_large', 'a.png')).toBe('“a.png” is too large – at most 50 MB per image.');
    expect(refusalText('container_not_found', 'a.png')).toBe('You cannot add images here.');
    expect(refusalText('hash_mismatch', 'a.png')).toBe('“a.png” could not be added – please try again.');
  });
});

describe('toolbar overflow', () => {
  const items = (...widths: (number | 'd')[]) => widths.map((w) => (w === 'd' ? { width: 9, divider: true } : { width: w }));
  it.each([
    ['everything fits', items(32, 'd', 32), 73, 3],
    ['the overflow button takes 32 px', items(32, 32, 32, 32), 127, 2],
    ['never ends in a divider', items(32, 32, 'd', 32, 32), 110, 2],
    ['nothing but the overflow button', items(128, 32), 100, 0],
  ])('%s', (_name, widths, available, count) => {
    expect(visibleCount(widths, available)).toBe(count);
  });
});
