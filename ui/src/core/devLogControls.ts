// Development aids of the logger (development runs only): a small "Debug Logger" panel with one
// switch per level, and Ctrl+Shift+D / I / W / E to flip the debug, info, warn and error switches,
// each flip confirmed by a notice at the bottom right.
import { isDevelopmentRun, isLevelOn, logLevels, setLevel, type LogLevel } from './logger';

export const NOTICE_MS = 2000;
export const NOTICE_FADE_MS = 200;

const LEVEL_BY_KEY: Readonly<Record<string, LogLevel>> = { D: 'debug', I: 'info', W: 'warn', E: 'error' };

export function installDevLogControls(doc: Document = document): () => void {
  if (!isDevelopmentRun()) return () => {};
  // A landmark of its own, so the page's content stays all in landmarks while the panel is shown.
  const panel = doc.createElement('aside');
  panel.setAttribute('aria-label', 'Debug Logger');
  panel.dataset.devLogger = 'panel';
  // One line inside the window's drag strip, at its right end: nothing of the interface lies there,
  // while the sidebar's foot (the user menu) and the composer would be covered anywhere lower.
  panel.style.cssText =
    'position:fixed;right:8px;top:4px;z-index:99999;display:flex;align-items:center;gap:6px;padding:1px 6px;' +
    'border-radius:4px;background:#111827e6;color:#f9fafb;font:11px/18px monospace';
  const title = doc.createElement('div');
  const boxes = new Map<LogLevel, HTMLInputElement>();
  const refresh = () => {
    const on = logLevels.filter((level) => isLevelOn(level)).length;
    title.textContent = `Debug Logger ${on}/4 · Ctrl+Shift+[D/I/W/E]`;
    for (const [level, box] of boxes) box.checked = isLevelOn(level);
  };
  panel.append(title);
  for (const level of logLevels) {
    const label = doc.createElement('label');
    const box = doc.createElement('input');
    box.type = 'checkbox';
    box.dataset.level = level;
    box.addEventListener('change', () => {
      setLevel(level, box.checked);
      refresh();
    });
    boxes.set(level, box);
    label.append(box, ` ${level}`);
    panel.append(label);
  }
  doc.body.append(panel);
  refresh();

  let noticeTimers: number[] = [];
  const notice = (text: string) => {
    for (const timer of noticeTimers) window.clearTimeout(timer);
    doc.querySelector('[data-dev-logger="notice"]')?.remove();
    const el = doc.createElement('div');
    el.dataset.devLogger = 'notice';
    el.textContent = text;
    el.style.cssText =
      'position:fixed;right:12px;bottom:12px;z-index:99999;padding:4px 8px;border-radius:4px;' +
      `background:#111827;color:#f9fafb;font:12px monospace;opacity:1;transition:opacity ${NOTICE_FADE_MS}ms`;
    doc.body.append(el);
    noticeTimers = [window.setTimeout(() => (el.style.opacity = '0'), NOTICE_MS), window.setTimeout(() => el.remove(), NOTICE_MS + NOTICE_FADE_MS)];
  };

  const onKey = (event: KeyboardEvent) => {
    if (!event.ctrlKey || !event.shiftKey) return;
    const level = LEVEL_BY_KEY[event.key.toUpperCase()];
    if (!level) return;
    event.preventDefault();
    const on = !isLevelOn(level);
    setLevel(level, on);
    refresh();
    notice(`${level.toUpperCase()}: ${on ? 'ON' : 'OFF'}`);
  };
  doc.addEventListener('keydown', onKey);
  return () => {
    doc.removeEventListener('keydown', onKey);
    for (const timer of noticeTimers) window.clearTimeout(timer);
    panel.remove();
    doc.querySelector('[data-dev-logger="notice"]')?.remove();
  };
}
