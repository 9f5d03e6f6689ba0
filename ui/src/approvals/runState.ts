// The one shared run of the front end: a local action or a form-import plan followed through its
// native events. Pure transitions; the provider holds the state and the clock.

export type RunStatus = 'idle' | 'running' | 'succeeded' | 'failed' | 'stopped';

export interface SharedRun {
  state: RunStatus;
  recipeId: string | null;
  sessionId: string | null;
  // The approval request of a script the person approved in a chat (its Stop ends that run), or none.
  requestId: string | null;
  // The run's own title as the native side names it, or none.
  title: string | null;
  // The key of that title in the interface's texts, when the native side gives one.
  titleKey: string | null;
  lines: string[];
  exitCode: number | null;
  elapsedMs: number;
  stopConfirmed: boolean;
  error: string | null;
  // When the run began (milliseconds of the clock the provider uses).
  startedAt: number;
  // Whether the last line carried `overwrite`.
  lastOverwrite: boolean;
  // A batch of form plans run one after the other: how many it holds and the plans already run (the
  // one running is this run itself). Empty for a single plan and for every other recipe.
  batch: PlanBatch;
}

// One plan of a batch that has run: its plan id, how it ended and the protocol it wrote.
export interface PlanEntry {
  planId: string;
  state: RunStatus;
  lines: string[];
  error: string | null;
}

export interface PlanBatch {
  total: number;
  earlier: PlanEntry[];
}

export const NO_BATCH: PlanBatch = { total: 0, earlier: [] };

export const FORMS_PLAN_RECIPE = 'vireon_forms_import';

export const IDLE_RUN: SharedRun = {
  state: 'idle',
  recipeId: null,
  sessionId: null,
  requestId: null,
  title: null,
  titleKey: null,
  lines: [],
  exitCode: null,
  elapsedMs: 0,
  stopConfirmed: true,
  error: null,
  startedAt: 0,
  lastOverwrite: false,
  batch: NO_BATCH,
};

export interface ActionLine {
  recipe_id: string;
  line: string;
  overwrite?: boolean;
}

export interface RunOutcome {
  exit_code?: number | null;
  stop_confirmed?: boolean;
  cancelled?: boolean;
  succeeded?: boolean;
}

// "local-action-run-started": a forms plan names only its recipe; a script approved in a chat also its
// approval request, its chat and its title.
export interface RunStartedEvent {
  recipe_id: string;
  request_id?: string;
  session_id?: string;
  title?: string;
  // The title's key in the interface's texts, so that it shows in the interface language.
  title_key?: string;
}

// "local-action-run-finished": a chat run adds how it ended, its exit code and whether a stop was confirmed.
export interface RunFinishedEvent {
  recipe_id: string;
  ok: boolean;
  error?: string | null;
  request_id?: string;
  outcome?: string;
  exit_code?: number | null;
  stop_confirmed?: boolean;
}

export function beginRun(recipeId: string, sessionId: string | null, now: number, requestId: string | null = null, title: string | null = null): SharedRun {
  return { ...IDLE_RUN, state: 'running', recipeId, sessionId, requestId, title, startedAt: now };
}

// The native side announces each plan of a batch as it starts: the batch stays with its plans.
export function beginFromEvent(event: RunStartedEvent, now: number, before: SharedRun = IDLE_RUN): SharedRun {
  const begun = {
    ...beginRun(event.recipe_id, event.session_id ?? null, now, event.request_id ?? null, event.title ?? null),
    titleKey: event.title_key ?? null,
  };
  const sameBatch = event.recipe_id === FORMS_PLAN_RECIPE && before.recipeId === FORMS_PLAN_RECIPE && before.batch.total > 0;
  return sameBatch ? { ...begun, sessionId: before.sessionId, batch: before.batch } : begun;
}

// The plan that just ran joins the batch's earlier plans.
export function entryOf(run: SharedRun, planId: string): PlanEntry {
  return { planId, state: run.state, lines: run.lines, error: run.error };
}

// A line of another recipe is not ours. Consecutive overwriting lines replace each other; the first
// overwriting line after an ordinary one is appended.
export function addLine(run: SharedRun, event: ActionLine): SharedRun {
  if (run.recipeId === null || event.recipe_id !== run.recipeId) return run;
  const overwrite = !!event.overwrite;
  if (overwrite && run.lastOverwrite && run.lines.length > 0) {
    return { ...run, lines: [...run.lines.slice(0, -1), event.line], lastOverwrite: true };
  }
  return { ...run, lines: [...run.lines, event.line], lastOverwrite: overwrite };
}

export function finishFromEvent(run: SharedRun, event: RunFinishedEvent, now: number): SharedRun {
  if (run.recipeId === null || event.recipe_id !== run.recipeId) return run;
  if ((event.request_id ?? null) !== run.requestId) return run;
  const ended = { ...run, elapsedMs: now - run.startedAt, error: event.ok ? null : (event.error ?? null) };
  if (event.outcome === undefined) return { ...ended, state: event.ok ? 'succeeded' : 'failed' };
  return {
    ...ended,
    exitCode: event.exit_code ?? null,
    stopConfirmed: event.stop_confirmed ?? true,
    state: event.outcome === 'stopped' ? 'stopped' : event.outcome === 'succeeded' ? 'succeeded' : 'failed',
  };
}

export function finishFromOutcome(run: SharedRun, outcome: RunOutcome, now: number): SharedRun {
  return {
    ...run,
    exitCode: outcome.exit_code ?? null,
    elapsedMs: now - run.startedAt,
    stopConfirmed: outcome.stop_confirmed ?? true,
    state: outcome.cancelled ? 'stopped' : outcome.succeeded ? 'succeeded' : 'failed',
  };
}

export function failRun(run: SharedRun, error: string, now: number): SharedRun {
  return { ...run, error, elapsedMs: now - run.startedAt, state: 'failed' };
}

// The message of a failed command: a non-blank `message` of its error body, else the failure as text.
export function failureMessage(reason: unknown): string {
  if (typeof reason === 'string') {
    try {
      const body = JSON.parse(reason) as { message?: unknown };
      if (typeof body?.message === 'string' && body.message.trim() !== '') return body.message;
    } catch {
      // Not a body: the text itself.
    }
    return reason;
  }
  if (reason && typeof reason === 'object' && 'message' in reason) {
    const message = (reason as { message?: unknown }).message;
    if (typeof message === 'string' && message.trim() !== '') return message;
  }
  return String(reason);
}

// "m:ss".
export function formatElapsed(ms: number): string {
  const seconds = Math.max(0, Math.floor(ms / 1000));
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, '0')}`;
}
