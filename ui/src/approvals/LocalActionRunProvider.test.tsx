// A batch of form plans in the shared run: each plan's command may answer before the events of its run
// (its lines and its end) arrive; the plan still keeps its own lines, and the next plan none of them.
import { act } from 'react';
import { afterEach, beforeEach, expect, it } from 'vitest';
import { mountReactHost } from '../testing/reactHost';
import { LocalActionRunProvider, useSharedLocalActionRun, type SharedLocalActionRun } from './LocalActionRunProvider';
import { FORMS_PLAN_RECIPE } from './runState';

const host = mountReactHost();
// What the page listens to, as the bridge hands it over.
type Handler = Parameters<NonNullable<typeof window.__CORVELLA__>['listen']>[1];
let handlers: Record<string, Handler>;
let run: SharedLocalActionRun;

beforeEach(() => {
  handlers = {};
  window.__CORVELLA__ = {
    // The command answers at once, before any event of its run.
    invoke: (name) => Promise.resolve(name === 'run_vireon_forms_plan' ? { events: 1 } : null),
    listen: (event, handler) => {
      handlers[event] = handler;
      return Promise.resolve(() => {});
    },
  };
});

afterEach(() => {
  delete window.__CORVELLA__;
});

function Probe() {
  run = useSharedLocalActionRun();
  return null;
}

const settle = () =>
  act(async () => {
    for (let i = 0; i < 8; i++) await Promise.resolve();
  });

const planRun = async (lines: string[]) => {
  const emit = (event: string, payload: unknown) => act(() => handlers[event]({ event, id: 0, payload }));
  emit('local-action-run-started', { recipe_id: FORMS_PLAN_RECIPE });
  for (const line of lines) emit('local-action-line', { recipe_id: FORMS_PLAN_RECIPE, line });
  emit('local-action-run-finished', { recipe_id: FORMS_PLAN_RECIPE, ok: true });
  await settle();
};

it('keeps each plan of a batch its own lines when its command answers before its events', async () => {
  act(() =>
    host.root.render(
      <LocalActionRunProvider>
        <Probe />
      </LocalActionRunProvider>,
    ),
  );
  let batch: Promise<void> = Promise.resolve();
  act(() => {
    batch = run.startFormsPlans(['p1', 'p2'], 's1');
  });
  await settle();
  expect(run.state).toBe('running');

  await planRun(['first 1', 'first 2']);
  expect(run.batch.earlier.map((e) => [e.planId, e.state, e.lines])).toEqual([['p1', 'succeeded', ['first 1', 'first 2']]]);
  expect(run.lines).toEqual([]);

  await planRun(['second 1']);
  await act(() => batch);
  expect(run.state).toBe('succeeded');
  expect(run.lines).toEqual(['second 1']);
  expect(run.batch.total).toBe(2);
});
