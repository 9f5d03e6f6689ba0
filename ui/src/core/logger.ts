// The front end's log. It writes only in a development run (a page served from a local development
// server); the shipped program's pages come from its own asset scheme, and there every call returns
// at once. Level switches live in local storage and are read at every call.
import { invoke } from './bridge';

export type LogLevel = 'debug' | 'info' | 'warn' | 'error';
export type LogContext = Record<string, unknown>;

export const APP_ASSET_SCHEME = 'corvella-app:';
export const SIDEBAR_LOG_FILE = 'logs/sidebar-debug.log';
const LEVELS: readonly LogLevel[] = ['debug', 'info', 'warn', 'error'];

export function isDevelopmentRun(location: Pick<Location, 'hostname' | 'protocol'> = window.location): boolean {
  if (location.protocol === APP_ASSET_SCHEME) return false;
  return location.hostname === 'localhost' || location.hostname === '127.0.0.1';
}

export function levelKey(level: LogLevel, development = isDevelopmentRun()): string {
  return `corvella_log_${level}${development ? '_dev' : ''}`;
}

// Absent (or unreadable) means on, except for debug.
export function isLevelOn(level: LogLevel): boolean {
  let stored: string | null;
  try {
    stored = window.localStorage.getItem(levelKey(level));
  } catch {
    stored = null;
  }
  if (stored === 'true') return true;
  if (stored === 'false') return false;
  return level !== 'debug';
}

export function setLevel(level: LogLevel, on: boolean): void {
  try {
    window.localStorage.setItem(levelKey(level), on ? 'true' : 'false');
  } catch {
    // A refused write leaves the default in force.
  }
}

function timeOfDay(now: Date): string {
  return now.toISOString().slice(11, 23);
}

export function formatLine(level: LogLevel, message: string, context: LogContext | undefined, now: Date): string {
  const line = `[${timeOfDay(now)}] [${level.toUpperCase()}] ${message}`;
  return context && Object.keys(context).length > 0 ? `${line} ${JSON.stringify(context)}` : line;
}

const CONSOLE: Record<LogLevel, (...data: unknown[]) => void> = {
  debug: (...d) => console.debug(...d),
  info: (...d) => console.info(...d),
  warn: (...d) => console.warn(...d),
  error: (...d) => console.error(...d),
};

function appendSidebarLine(line: string): void {
  // Only reached in development runs; the shell decides whether a page may write there.
  invoke('plugin:fs|mkdir', { path: 'logs', options: { baseDir: 'AppLocalData', recursive: true } })
    .then(() =>
      invoke('plugin:fs|write_text_file', {
        path: SIDEBAR_LOG_FILE,
        data: `${line}\n`,
        options: { baseDir: 'AppLocalData', append: true },
      }),
    )
    .catch(() => console.error('[LOGGER:FILE-WRITE-ERROR]', 'Failed to write to sidebar-debug.log'));
}

let writing = false;

function write(level: LogLevel, message: string, context?: LogContext): void {
  if (!isDevelopmentRun() || !isLevelOn(level) || writing) return;
  writing = true;
  try {
    const line = formatLine(level, message, context, new Date());
    CONSOLE[level](`[LOGGER:${level.toUpperCase()}-OUTPUT]`, line);
    if (line.includes('[SIDEBAR')) appendSidebarLine(line);
  } finally {
    writing = false;
  }
}

export const logger: Record<LogLevel, (message: string, context?: LogContext) => void> = {
  debug: (m, c) => write('debug', m, c),
  info: (m, c) => write('info', m, c),
  warn: (m, c) => write('warn', m, c),
  error: (m, c) => write('error', m, c),
};

export const logLevels = LEVELS;

// Identifiers in log lines are cut to 8 characters.
export function shortId(id: string | null | undefined): string {
  return (id ?? '').slice(0, 8);
}
