import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installDevLogControls, NOTICE_FADE_MS, NOTICE_MS } from './devLogControls';

function press(key: string) {
  document.dispatchEvent(new KeyboardEvent('keydown', { key, ctrlKey: true, shiftKey: true }));
}

beforeEach(() => localStorage.clear());
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('the logger controls of development runs', () => {
  it('flip a level per shortcut, count the levels on and show a notice for 2 s', () => {
    vi.useFakeTimers();
    vi.stubGlobal('location', new URL('http://localhost:5173/'));
    const uninstall = installDevLogControls();
    const title = () => document.querySelector('[data-dev-logger="panel"] div')!.textContent;
    const notice = () => document.querySelector('[data-dev-logger="notice"]')?.textContent;
    expect(title()).toBe('Debug Logger 3/4 · Ctrl+Shift+[D/I/W/E]');
    press('D');
    expect(localStorage.getItem('corvella_log_debug_dev')).toBe('true');
    expect(title()).toContain('4/4');
    expect(notice()).toBe('DEBUG: ON');
    press('w');
    expect(notice()).toBe('WARN: OFF');
    vi.advanceTimersByTime(NOTICE_MS + NOTICE_FADE_MS - 1);
    expect(notice()).toBe('WARN: OFF');
    vi.advanceTimersByTime(1);
    expect(notice()).toBeUndefined();
    uninstall();
    expect(document.querySelector('[data-dev-logger]')).toBeNull();
  });

  it('are not installed on the asset scheme', () => {
    vi.stubGlobal('location', new URL('corvella-app://localhost/index.html'));
    installDevLogControls();
    press('D');
    expect(document.querySelector('[data-dev-logger]')).toBeNull();
    expect(localStorage.getItem('corvella_log_debug')).toBeNull();
  });
});
