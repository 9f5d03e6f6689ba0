import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { t as defaultT } from '../i18n';
import { formatElapsed } from './runState';

// The run console: a dark box with the output lines, the elapsed time, a stop button and the result.

// `landed` and `notLanded` are the form import's: its verdict says whether the forms arrived.
export type ConsoleState = 'idle' | 'running' | 'succeeded' | 'failed' | 'stopped' | 'planned' | 'landed' | 'notLanded';

export interface RunConsoleProps {
  title: string;
  lines: readonly string[];
  state: ConsoleState;
  exitCode: number | null;
  elapsedMs: number;
  stopConfirmed: boolean;
  onStop: () => void;
  // A saved protocol has no clock of its own: the elapsed time is not shown then.
  showElapsed?: boolean;
  t?: (key: string, values?: Record<string, string | number>) => string;
}

const FOLLOW_SLACK_PX = 24;

export function resultLine(
  state: ConsoleState,
  exitCode: number | null,
  stopConfirmed: boolean,
  t: (key: string, values?: Record<string, string | number>) => string,
): string {
  switch (state) {
    case 'stopped':
      return stopConfirmed ? t('localActions.console.stopped') : t('localActions.console.stopNotConfirmed');
    case 'succeeded':
      return t('localActions.console.succeeded');
    case 'planned':
      return t('localActions.console.planned');
    case 'landed':
      return t('localActions.console.landed');
    case 'notLanded':
      return t('localActions.console.notLanded');
    default:
      return t('localActions.console.failedWithCode', { code: exitCode ?? '—' });
  }
}

export function RunConsole({ title, lines, state, exitCode, elapsedMs, stopConfirmed, onStop, showElapsed = true, t = defaultT }: RunConsoleProps) {
  const [expanded, setExpanded] = useState(false);
  const box = useRef<HTMLPreElement>(null);
  const following = useRef(true);
  const running = state === 'running';

  useLayoutEffect(() => {
    const el = box.current;
    if (el && following.current) el.scrollTop = el.scrollHeight;
  }, [lines, expanded]);

  useEffect(() => {
    following.current = true;
  }, [title]);

  return (
    <section className="rounded-xl bg-gray-950 p-3 text-gray-100" data-run-console="" data-state={state}>
      <header className="flex items-center gap-2 text-sm">
        {running && (
          <span className="h-2 w-2 animate-pulse rounded-full bg-green-400" data-running-dot="">
            <span className="sr-only">{t('localActions.console.running')}</span>
          </span>
        )}
        <span className="min-w-0 flex-1 truncate font-semibold">{title}</span>
        {showElapsed && (
          <span className="text-gray-400">
            {t('localActions.console.elapsed')} <span data-elapsed="">{formatElapsed(elapsedMs)}</span>
          </span>
        )}
        <button type="button" className="text-xs underline" onClick={() => setExpanded((e) => !e)}>
          {expanded ? t('localActions.console.collapse') : t('localActions.console.expand')}
        </button>
        {running && (
          <button type="button" className="rounded bg-red-700 px-2 text-xs" onClick={onStop} data-stop="">
            {t('localActions.console.stop')}
          </button>
        )}
      </header>
      <pre
        ref={box}
        className="mt-2 overflow-auto whitespace-pre-wrap font-mono text-xs"
        style={{ height: expanded ? 320 : 128 }}
        tabIndex={0}
        role="log"
        aria-label={title}
        onScroll={(e) => {
          const el = e.currentTarget;
          following.current = el.scrollHeight - el.scrollTop - el.clientHeight <= FOLLOW_SLACK_PX;
        }}
        data-output=""
      >
        {lines.length > 0 ? lines.join('\n') : t('localActions.console.waitingForOutput')}
      </pre>
      {!running && state !== 'idle' && (
        <p className={`mt-2 text-sm ${state === 'succeeded' || state === 'landed' ? 'text-green-400' : 'text-amber-400'}`} data-result="">
          {resultLine(state, exitCode, stopConfirmed, t)}
        </p>
      )}
    </section>
  );
}
