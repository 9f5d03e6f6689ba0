import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { errorText, invoke, listenAll } from '../core';
import { logger as appLogger, type LogContext } from '../core';
import { scriptFingerprint } from './fingerprint';
import {
  addLine,
  beginFromEvent,
  beginRun,
  failRun,
  failureMessage,
  finishFromEvent,
  entryOf,
  finishFromOutcome,
  FORMS_PLAN_RECIPE,
  IDLE_RUN,
  type ActionLine,
  type PlanEntry,
  type RunFinishedEvent,
  type RunOutcome,
  type RunStartedEvent,
  type SharedRun,
} from './runState';

// The one shared run console of local actions and form imports, provided at the application root and
// reached through useSharedLocalActionRun. Its events are subscribed once for the whole front end.

export interface SharedLocalActionRun extends Omit<SharedRun, 'startedAt' | 'lastOverwrite'> {
  // Runs the recipe approved with exactly the script text that was shown.
  start(recipeId: string, shownScript: string, sessionId?: string | null): Promise<void>;
  startFormsPlan(planId: string, sessionId?: string | null): Promise<void>;
  // Runs the plans one after the other as one batch: the console and the answers card show each.
  startFormsPlans(planIds: readonly string[], sessionId?: string | null): Promise<void>;
  stop(): Promise<void>;
  reset(): void;
}

const ELAPSED_TICK_MS = 500;
// How long a plan whose command answered waits for its run's last events. A plan's lines and its end come
// as events, and the command's answer can overtake them; with no window to receive them, none come.
const PLAN_EVENTS_WAIT_MS = 5000;

const RunContext = createContext<SharedLocalActionRun | null>(null);

// Where the run writes what it ignores and what fails; the application hands in its own log.
export interface RunLogger {
  debug(message: string, context?: LogContext): void;
  error(message: string, context?: LogContext): void;
}

export function LocalActionRunProvider({ children, logger = appLogger }: { children: ReactNode; logger?: RunLogger }) {
  const [run, setRunState] = useState<SharedRun>(IDLE_RUN);
  // The current run for event handlers and command answers, ahead of React's next render.
  const current = useRef<SharedRun>(IDLE_RUN);
  const setRun = useCallback((next: (run: SharedRun) => SharedRun) => {
    current.current = next(current.current);
    setRunState(current.current);
  }, []);
  // Read at the time of writing: the events stay subscribed once, whatever log is handed in later.
  const log = useRef(logger);
  log.current = logger;
  // Told when a plan's run has sent its end, and so every line before it.
  const planEnded = useRef<(() => void) | null>(null);

  useEffect(
    () =>
      listenAll([
        ['local-action-run-started', (e: RunStartedEvent) => setRun((r) => beginFromEvent(e, Date.now(), r))],
        [
          'local-action-line',
          (e: ActionLine) => {
            if (e.recipe_id !== current.current.recipeId) {
              log.current.debug('[local-action] a line of another recipe was ignored', { recipe: e.recipe_id });
              return;
            }
            setRun((r) => addLine(r, e));
          },
        ],
        [
          'local-action-run-finished',
          (e: RunFinishedEvent) => {
            setRun((r) => finishFromEvent(r, e, Date.now()));
            if (e.recipe_id === FORMS_PLAN_RECIPE) planEnded.current?.();
          },
        ],
      ]),
    [setRun],
  );

  useEffect(() => {
    if (run.state !== 'running') return;
    const timer = window.setInterval(() => setRun((r) => (r.state === 'running' ? { ...r, elapsedMs: Date.now() - r.startedAt } : r)), ELAPSED_TICK_MS);
    return () => window.clearInterval(timer);
  }, [run.state, run.startedAt, setRun]);

  const start = useCallback(
    async (recipeId: string, shownScript: string, sessionId?: string | null) => {
      const approvedFingerprint = await scriptFingerprint(shownScript);
      batchRound.current += 1;
      setRun(() => beginRun(recipeId, sessionId ?? null, Date.now()));
      try {
        const outcome = await invoke<RunOutcome>('run_local_action', { recipeId, approvedFingerprint });
        setRun((r) => finishFromOutcome(r, outcome ?? {}, Date.now()));
      } catch (reason) {
        setRun((r) => failRun(r, failureMessage(reason), Date.now()));
      }
    },
    [setRun],
  );

  // Raised by every run begun here and by a reset: a batch whose run was replaced stops.
  const batchRound = useRef(0);

  const runPlan = useCallback(
    async (planId: string, sessionId: string | null, earlier: PlanEntry[], total: number) => {
      setRun(() => ({ ...beginRun(FORMS_PLAN_RECIPE, sessionId, Date.now()), batch: { total, earlier } }));
      // Only once its run's end is in does the plan hold all its lines: the batch's next plan, and its
      // confirmation, must not begin before.
      let timer = 0;
      const ended = new Promise<void>((resolve) => {
        planEnded.current = resolve;
        timer = window.setTimeout(resolve, PLAN_EVENTS_WAIT_MS);
      });
      try {
        await invoke('run_vireon_forms_plan', { planId });
        await ended;
        setRun((r) => ({ ...r, elapsedMs: Date.now() - r.startedAt, state: 'succeeded' }));
      } catch (reason) {
        log.current.error('[FORM-IMPORT] the plan run failed', { error: failureMessage(reason) });
        setRun((r) => failRun(r, failureMessage(reason), Date.now()));
      } finally {
        window.clearTimeout(timer);
        planEnded.current = null;
      }
    },
    [setRun],
  );

  const startFormsPlans = useCallback(
    async (planIds: readonly string[], sessionId?: string | null) => {
      const round = ++batchRound.current;
      const total = planIds.length > 1 ? planIds.length : 0;
      const earlier: PlanEntry[] = [];
      for (const planId of planIds) {
        if (batchRound.current !== round) return;
        await runPlan(planId, sessionId ?? null, [...earlier], total);
        earlier.push(entryOf(current.current, planId));
      }
    },
    [runPlan],
  );

  const startFormsPlan = useCallback((planId: string, sessionId?: string | null) => startFormsPlans([planId], sessionId), [startFormsPlans]);

  // A script approved in a chat is stopped by its approval request; the person's own run by the run slot.
  const stop = useCallback(async () => {
    const requestId = current.current.requestId;
    try {
      await invoke('stop_local_action', requestId ? { requestId } : undefined);
    } catch (reason) {
      log.current.error('[local-action] stop could not be sent', { error: errorText(reason) });
    }
  }, []);

  const reset = useCallback(() => {
    batchRound.current += 1;
    setRun(() => IDLE_RUN);
  }, [setRun]);

  const value = useMemo<SharedLocalActionRun>(() => {
    const { startedAt: _s, lastOverwrite: _l, ...fields } = run;
    return { ...fields, start, startFormsPlan, startFormsPlans, stop, reset };
  }, [run, start, startFormsPlan, startFormsPlans, stop, reset]);

  return <RunContext.Provider value={value}>{children}</RunContext.Provider>;
}

export function useSharedLocalActionRun(): SharedLocalActionRun {
  const run = useContext(RunContext);
  if (!run) throw new Error('useSharedLocalActionRun needs a LocalActionRunProvider');
  return run;
}
