import type { Editor } from '@tiptap/core';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { logout, resetAuthForTest, SESSION_CHECK_INTERVAL_MS, signInSucceeded } from '../../../state/authStore';
import { cleanHtml } from '../../../editor';
import { setLocale, t } from '../../../i18n/texts';
import { classify, errorMessage, recordingsRequest, REQUEST_LIMIT_MS } from './api';
import { checkAudioFile, type AudioSource } from './audioChecks';
import { formatDuration, formatSize } from './format';
import { createPoller, nextWait } from './polling';
import { createNoteRecordings } from './service';
import { fitsNote, splitParagraphs, transcriptHtml } from './transcript';
import { uploadAudio } from './upload';

const MB = 1_048_576;

beforeEach(() => setLocale('en'));
afterEach(() => {
  delete window.__CORVELLA__;
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('the audio checks, in their order', () => {
  const onlyAudio = 'notes.recordings.errors.unsupported_format';
  const audioOrImage = 'notes.recordings.notAudioOrImage';
  const cases: [string, number, AudioSource, string | null][] = [
    ['memo.m4a', 0, 'window', 'notes.recordings.emptyFile'],
    ['memo.txt', 0, 'window', onlyAudio],
    ['memo.txt', 10, 'note', audioOrImage],
    ['memo.m4a', 60 * MB, 'window', 'notes.recordings.errors.too_large'],
    ['memo.m4a', 52_428_800, 'window', null],
    ['memo.m4a', 52_428_801, 'note', 'notes.recordings.errors.too_large'],
    // An audio name that is not a supported format: empty and size come first, then the format.
    ['Memo.AIFF', 0, 'window', 'notes.recordings.emptyFile'],
    ['Memo.AIFF', 60 * MB, 'window', 'notes.recordings.errors.too_large'],
    ['Memo.AIFF', 100, 'window', onlyAudio],
    ['Memo.AIFF', 100, 'note', audioOrImage],
    ['take.WAV', 100, 'note', null],
  ];
  it.each(cases)('%s of %d bytes from the %s', (name, size, source, key) => {
    const check = checkAudioFile({ name, size }, source);
    if (key === null) expect(check.ok).toBe(true);
    else expect(check).toEqual({ ok: false, text: t(key) });
  });

  it('gives the upload the format’s type', () => {
    expect(checkAudioFile({ name: 'a.mpga', size: 1 }, 'note')).toEqual({ ok: true, mimeType: 'audio/mpeg' });
    expect(checkAudioFile({ name: 'a.mp4', size: 1 }, 'note')).toEqual({ ok: true, mimeType: 'audio/mp4' });
  });
});

describe('a failed answer', () => {
  const cases: [number, unknown, string, string | null][] = [
    [401, null, 'unauthorized', null],
    [404, { error: 'feature_unavailable' }, 'unavailable', null],
    [404, { error: 'not_found' }, 'not_found', null],
    [409, { error: 'upload_missing' }, 'upload_failed', null],
    [409, { error: 'wrong_state' }, 'invalid_state', null],
    [413, null, 'too_large', null],
    [415, null, 'unsupported_format', null],
    [422, { error: 'too_long' }, 'too_long', null],
    [422, { error: 'corrupt' }, 'unreadable', null],
    [429, { error: 'quota_exceeded', details: { quota: 'user_daily' } }, 'quota', 'user_daily'],
    [429, { error: 'quota_exceeded', details: { quota: 'user_in_flight' } }, 'quota', 'user_in_flight'],
    [429, { error: 'quota_exceeded', details: { quota: 'org_hours' } }, 'quota', 'org_hours'],
    [429, { error: 'quota_exceeded', details: { quota: 'global_hours' } }, 'quota', 'global_hours'],
    [429, { error: 'quota_exceeded', details: { refusal: 'user_prepare_daily' } }, 'quota', 'user_prepare_daily'],
    [429, { error: 'quota_exceeded', details: { quota: 'user_storage' } }, 'quota', 'user_storage'],
    [429, { error: 'quota_exceeded', details: { quota: 'something_new' } }, 'quota', null],
    [429, { error: 'slow_down' }, 'rate_limited', null],
    [502, null, 'unavailable', null],
    [503, null, 'unavailable', null],
    [500, null, 'network', null],
  ];
  it.each(cases)('%d %j is %s', (status, body, kind, quota) => {
    const error = classify(status, body);
    expect([error.kind, error.quota]).toEqual([kind, quota]);
    expect(errorMessage(error)).toBe(t(quota ? `notes.recordings.quota.${quota}` : `notes.recordings.errors.${kind}`));
  });

  it('shows the general limit text for a quota it does not know', () => {
    expect(errorMessage(classify(429, { error: 'quota_exceeded' }))).toBe('Limit reached.');
  });

  it('counts an answer after 20 s as "network", and 204 as no body', async () => {
    vi.useFakeTimers();
    window.__CORVELLA__ = { invoke: () => new Promise(() => {}), listen: async () => () => {} };
    const late = recordingsRequest('GET', 'notes/transcription/capability').catch((e: unknown) => e);
    await vi.advanceTimersByTimeAsync(REQUEST_LIMIT_MS);
    expect(await late).toMatchObject({ kind: 'network' });
    window.__CORVELLA__ = { invoke: async () => ({ status: 204, body: 'not json' }), listen: async () => () => {} };
    expect(await recordingsRequest('DELETE', 'notes/recordings/x')).toBeNull();
  });
});

describe('the transcript as note text', () => {
  const sentence = (n: number) => `Sentence number ${n} says a little more than nothing at all.`;
  const line = Array.from({ length: 20 }, (_, i) => sentence(i)).join(' ');

  it('cuts a line at sentence ends into paragraphs of at least 400 characters, the last shorter', () => {
    const paragraphs = splitParagraphs(line);
    expect(paragraphs.join(' ')).toBe(line);
    paragraphs.slice(0, -1).forEach((p) => {
      expect(p.length).toBeGreaterThanOrEqual(400);
      expect(p).toMatch(/[.!?…]$/);
    });
    expect(paragraphs.at(-1)!.length).toBeLessThan(400);
    expect(splitParagraphs('Short. Line! Kept? Whole…')).toEqual(['Short. Line! Kept? Whole…']);
  });

  it('writes a bold header and escaped paragraphs that pass the cleaning unchanged', () => {
    const html = transcriptHtml({
      fileName: 'Call <1>.m4a',
      detectedLanguage: 'de',
      durationSec: 3725,
      text: '<script>alert(1)</script> & more.\n\n  \n<b>second</b> line',
    });
    expect(html).toBe(
      '<p><strong>Transcript · Call &lt;1&gt;.m4a · German · 1:02:05</strong></p>' +
        '<p>&lt;script&gt;alert(1)&lt;/script&gt; &amp; more.</p><p>&lt;b&gt;second&lt;/b&gt; line</p>',
    );
    expect(cleanHtml(html, 'note')).toBe(html.replace(/&#39;/g, "'"));
  });

  it('leaves unknown parts out of the header and names an unknown language by its code', () => {
    expect(transcriptHtml({ fileName: '', detectedLanguage: 'pt', durationSec: null, text: 'Olá.' })).toBe(
      '<p><strong>Transcript · PT</strong></p><p>Olá.</p>',
    );
  });

  it('refuses what would take the note beyond 150,000 characters', () => {
    expect(fitsNote('x'.repeat(149_990), 'y'.repeat(10))).toBe(true);
    expect(fitsNote('x'.repeat(149_990), 'y'.repeat(11))).toBe(false);
  });

  it('formats durations and sizes', () => {
    expect([formatDuration(0), formatDuration(65), formatDuration(3600), formatDuration(null)]).toEqual(['0:00', '1:05', '1:00:00', '–:––']);
    expect(formatSize(1.25 * MB)).toBe('1.3 MB');
  });
});

describe('the list reading while something is under way', () => {
  it('waits 5, 7.5, 11.25 … 30 s', () => {
    const waits: number[] = [];
    let last: number | null = null;
    for (let i = 0; i < 8; i++) waits.push((last = nextWait(last)));
    expect(waits).toEqual([5000, 7500, 11250, 16875, 25312.5, 30000, 30000, 30000]);
  });

  it('pauses while the page is hidden, reads at once when it shows, and stops when nothing waits', async () => {
    vi.useFakeTimers();
    const doc = Object.assign(new EventTarget(), { hidden: false });
    const reads: number[] = [];
    const poller = createPoller(() => reads.push(Date.now()), doc as unknown as Document);
    const start = Date.now();
    poller.settle(true);
    await vi.advanceTimersByTimeAsync(5000);
    expect(reads.map((r) => r - start)).toEqual([5000]);
    poller.settle(true);
    doc.hidden = true;
    doc.dispatchEvent(new Event('visibilitychange'));
    await vi.advanceTimersByTimeAsync(60_000);
    expect(reads).toHaveLength(1);
    doc.hidden = false;
    doc.dispatchEvent(new Event('visibilitychange'));
    expect(reads).toHaveLength(2);
    poller.settle(true);
    await vi.advanceTimersByTimeAsync(5000);
    expect(reads).toHaveLength(3);
    poller.settle(false);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(reads).toHaveLength(3);
    poller.stop();
  });
});

describe('the audio upload', () => {
  const storage = () => {
    window.__CORVELLA__ = { invoke: async () => ({ supabaseUrl: 'https://storage.test', anonKey: 'public-key' }), listen: async () => () => {} };
  };

  // The page's XMLHttpRequest as the test plays the network: it keeps what was sent and answers when
  // the test says so, from the address the test names (another one when a redirect was followed).
  class PlayedRequest {
    static last: PlayedRequest | null = null;
    method = '';
    url = '';
    headers: Record<string, string> = {};
    body: unknown = null;
    timeout = 0;
    status = 0;
    responseURL = '';
    upload: { onprogress: ((e: { lengthComputable: boolean; loaded: number; total: number }) => void) | null } = { onprogress: null };
    onload: (() => void) | null = null;
    onerror: (() => void) | null = null;
    onabort: (() => void) | null = null;
    ontimeout: (() => void) | null = null;
    constructor() {
      PlayedRequest.last = this;
    }
    open(method: string, url: string) {
      this.method = method;
      this.url = url;
    }
    setRequestHeader(name: string, value: string) {
      this.headers[name] = value;
    }
    send(body: unknown) {
      this.body = body;
    }
    sent(loaded: number, total: number) {
      this.upload.onprogress?.({ lengthComputable: true, loaded, total });
    }
    answer(status: number, from = this.url) {
      this.status = status;
      this.responseURL = from;
      this.onload?.();
    }
  }
  const played = () => PlayedRequest.last!;
  const start = (onProgress: (percent: number) => void = () => {}) => {
    storage();
    PlayedRequest.last = null;
    vi.stubGlobal('XMLHttpRequest', PlayedRequest);
    const upload = uploadAudio({ signedUrl: 'https://storage.test/object/sign/a?token=t', file: new Blob(['abcd']), mimeType: 'audio/mp4', onProgress });
    return { upload, sent: vi.waitFor(() => expect(PlayedRequest.last?.body ?? null).not.toBeNull()) };
  };

  it('sends nothing to an address of another origin', async () => {
    storage();
    PlayedRequest.last = null;
    vi.stubGlobal('XMLHttpRequest', PlayedRequest);
    const upload = uploadAudio({ signedUrl: 'https://elsewhere.test/upload', file: new Blob(['a']), mimeType: 'audio/mp4', onProgress: () => {} });
    await expect(upload).rejects.toMatchObject({ kind: 'upload_failed' });
    expect(PlayedRequest.last).toBeNull();
  });

  it('puts with its four headers and reports the share sent, held below 100 % until the answer', async () => {
    const shown: number[] = [];
    const { upload, sent } = start((percent) => shown.push(percent));
    await sent;
    expect([played().method, played().url, played().headers]).toEqual([
      'PUT',
      'https://storage.test/object/sign/a?token=t',
      { 'content-type': 'audio/mp4', 'cache-control': 'max-age=3600', 'x-upsert': 'false', apikey: 'public-key' },
    ]);
    played().sent(1, 4);
    played().sent(4, 4);
    expect(shown).toEqual([0, 25, 99]);
    played().answer(200);
    await expect(upload).resolves.toBeUndefined();
  });

  const outcomes: [string, string, (r: PlayedRequest) => void][] = [
    ['413', 'too_large', (r) => r.answer(413)],
    ['500', 'upload_failed', (r) => r.answer(500)],
    ['an answer after a followed redirect', 'upload_failed', (r) => r.answer(200, 'https://elsewhere.test/taken')],
    ['an answer after a redirect on the storage origin', 'upload_failed', (r) => r.answer(200, 'https://storage.test/other')],
    ['a network error', 'network', (r) => r.onerror?.()],
    ['a time-out', 'network', (r) => r.ontimeout?.()],
  ];
  it.each(outcomes)('counts %s as %s', async (_, kind, end) => {
    const { upload, sent } = start();
    await sent;
    end(played());
    await expect(upload).rejects.toMatchObject({ kind });
  });
});

describe('the list reading at sign-out', () => {
  const NOTE = '3f2e1d0c-4b5a-4c6d-8e7f-9a0b1c2d3e4f';
  const submitted = {
    id: '0a0a0a0a-0000-4000-8000-000000000002',
    fileName: 'a.m4a',
    status: 'submitted',
    text: null,
    detectedLanguage: null,
    durationSec: 1,
    sizeBytes: 1,
    hasAudio: true,
    retryable: false,
    failureReason: null,
  };
  // An editor as far as the recordings look at it: events and a text without blocks.
  const editor = { on() {}, off() {}, isDestroyed: false, isFocused: false, state: { doc: { descendants() {} } } } as unknown as Editor;

  const ends: [string, () => Promise<void>][] = [
    ['the person signs out', () => logout()],
    ['the session ended elsewhere', async () => void (await vi.advanceTimersByTimeAsync(SESSION_CHECK_INTERVAL_MS))],
  ];
  it.each(ends)('stops when %s', async (_, end) => {
    vi.useFakeTimers();
    resetAuthForTest();
    let loggedIn = true;
    let listReads = 0;
    window.__CORVELLA__ = {
      invoke: async (name: string, args?: Record<string, unknown>) => {
        if (name === 'auth_is_logged_in') return loggedIn;
        if (name === 'auth_logout') return ((loggedIn = false), null);
        if (args?.path === 'notes/transcription/capability')
          return { status: 200, body: JSON.stringify({ enabled: true, maxBytes: 1, maxDurationSec: 1, languages: [] }) };
        if (args?.path === `notes/${NOTE}/recordings`) return (listReads++, { status: 200, body: JSON.stringify({ items: [submitted] }) });
        throw new Error(`unexpected ${name}`);
      },
      listen: async () => () => {},
    };
    signInSucceeded({ id: 'u1' });
    const recordings = createNoteRecordings({ noteId: NOTE, ensureCreated: async () => true, noteExists: () => true });
    recordings.attach(editor);
    await vi.advanceTimersByTimeAsync(5000);
    expect(listReads).toBe(2);
    loggedIn = false;
    await end();
    const atSignOut = listReads;
    await vi.advanceTimersByTimeAsync(10 * 60_000);
    expect(listReads).toBe(atSignOut);
    recordings.detach();
    resetAuthForTest();
  });
});
