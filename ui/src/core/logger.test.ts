import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { assertNoDebugFlags, DEBUG_FLAGS } from './debugFlags';
import { formatLine, isDevelopmentRun, logger } from './logger';

// jsdom's location cannot be reassigned; the run kind is stubbed through the location object.
function at(url: string) {
  vi.stubGlobal('location', new URL(url));
}

beforeEach(() => localStorage.clear());
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  delete window.__CORVELLA__;
});

describe('run kind', () => {
  it.each([
    ['http://localhost:5173/', true],
    ['http://127.0.0.1:5173/index.html', true],
    ['corvella-app://localhost/index.html', false],
    ['corvella-app://127.0.0.1/index.html', false],
    ['https://example.com/', false],
  ])('%s is a development run: %s', (url, dev) => {
    const u = new URL(url);
    expect(isDevelopmentRun({ hostname: u.hostname, protocol: u.protocol })).toBe(dev);
  });
});

function consoleSpies() {
  return {
    debug: vi.spyOn(console, 'debug').mockImplementation(() => {}),
    info: vi.spyOn(console, 'info').mockImplementation(() => {}),
    warn: vi.spyOn(console, 'warn').mockImplementation(() => {}),
    error: vi.spyOn(console, 'error').mockImplementation(() => {}),
  };
}

function logAll() {
  logger.debug('[T] d');
  logger.info('[T] i');
  logger.warn('[T] w');
  logger.error('[SIDEBAR:X] e', { id: 'abc' });
}

describe('logger', () => {
  it('is silent on the asset scheme: no console line and no file write', () => {
    at('corvella-app://localhost/index.html');
    const invoke = vi.fn(async () => null);
    window.__CORVELLA__ = { invoke, listen: async () => () => {} };
    localStorage.setItem('corvella_log_debug', 'true');
    const spies = consoleSpies();
    logAll();
    for (const spy of Object.values(spies)) expect(spy).not.toHaveBeenCalled();
    expect(invoke).not.toHaveBeenCalled();
  });

  it('writes info, warn and error but no debug by default in a development run', () => {
    at('http://localhost:5173/');
    const spies = consoleSpies();
    logAll();
    expect(spies.debug).not.toHaveBeenCalled();
    expect(spies.info.mock.calls[0][0]).toBe('[LOGGER:INFO-OUTPUT]');
    expect(spies.warn.mock.calls[0][0]).toBe('[LOGGER:WARN-OUTPUT]');
    expect(spies.error.mock.calls[0][0]).toBe('[LOGGER:ERROR-OUTPUT]');
    expect(spies.error.mock.calls[0][1]).toMatch(/^\[\d\d:\d\d:\d\d\.\d{3}\] \[ERROR\] \[SIDEBAR:X\] e \{"id":"abc"\}$/);
  });

  it('follows the development switches at every call', () => {
    at('http://127.0.0.1:5173/');
    const spies = consoleSpies();
    localStorage.setItem('corvella_log_debug_dev', 'true');
    localStorage.setItem('corvella_log_info_dev', 'false');
    logAll();
    expect(spies.debug).toHaveBeenCalledTimes(1);
    expect(spies.info).not.toHaveBeenCalled();
  });

  it('formats the line with the UTC time and the context only when it has keys', () => {
    const now = new Date(Date.UTC(2026, 0, 2, 3, 4, 5, 6));
    expect(formatLine('warn', 'm', undefined, now)).toBe('[03:04:05.006] [WARN] m');
    expect(formatLine('info', 'm', {}, now)).toBe('[03:04:05.006] [INFO] m');
    expect(formatLine('debug', 'm', { a: 1 }, now)).toBe('[03:04:05.006] [DEBUG] m {"a":1}');
  });
});

describe('debug switches', () => {
  it('are all off, and one switched on stops the module', () => {
    expect(Object.values(DEBUG_FLAGS).every((v) => v === false)).toBe(true);
    expect(() => assertNoDebugFlags({ ...DEBUG_FLAGS, SCROLL: true, STATE: true })).toThrow('CRITICAL: Debug flags enabled in production: SCROLL, STATE');
  });
});
