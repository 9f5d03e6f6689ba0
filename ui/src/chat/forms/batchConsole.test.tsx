// A batch of form plans in the chat's console: its one confirmation waits for the batch's last plan.
// Between two plans the plan that ended is no longer running and the next one has not begun; a
// confirmation taken then would leave the plans still to come out of the batch's one approval.
import { act } from 'react';
import { afterEach, beforeEach, expect, it } from 'vitest';
import { FORMS_PLAN_RECIPE, LocalActionRunProvider, useSharedLocalActionRun } from '../../approvals';
import { mountReactHost } from '../../testing/reactHost';
import { FormsRunConsole } from './ImportConsole';

const host = mountReactHost();
type Handler = Parameters<NonNullable<typeof window.__CORVELLA__>['listen']>[1];
let handlers: Record<string, Handler>;
let run: ReturnType<typeof useSharedLocalActionRun>;
// Each plan's command answers only when the test says so, as a busy program's answer comes late.
let answerPlan: (() => void)[];
let approvedBatches: { planId: string }[][];

beforeEach(() => {
  handlers = {};
  answerPlan = [];
  approvedBatches = [];
  window.__CORVELLA__ = {
    invoke: (name, args) => {
      if (name === 'run_vireon_forms_plan') return new Promise((resolve) => answerPlan.push(() => resolve({ events: 4 })));
      if (name === 'forms_import_approved_batch') {
        approvedBatches.push((args as { imports: { planId: string }[] }).imports);
        return new Promise(() => {});
      }
      return Promise.resolve(null);
    },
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

const line = (o: object) => JSON.stringify({ v: 1, ...o });
// One plan's run as the native side sends it: its start, its one planned form and its end.
async function planEvents(planId: string, file: string) {
  const emit = (event: string, payload: unknown) => act(() => handlers[event]({ event, id: 0, payload }));
  const lines = [
    line({ event: 'batch_start', target: { host: 'praxis.local', database: 'vireon' }, files: 1, update: false, mode: 'live', plan_id: planId }),
    line({ event: 'form_start', file, i: 1, n: 1 }),
    line({ event: 'form_done', file, i: 1, n: 1, status: 'planned', fields: 2, kuerzel: file.slice(0, 3) }),
    line({ event: 'batch_done', counts: { planned: 1 }, needs_owner: 0, reload: 'none' }),
  ];
  emit('local-action-run-started', { recipe_id: FORMS_PLAN_RECIPE });
  for (const l of lines) emit('local-action-line', { recipe_id: FORMS_PLAN_RECIPE, line: l });
  emit('local-action-run-finished', { recipe_id: FORMS_PLAN_RECIPE, ok: true });
  await settle();
}

const confirmButton = () => host.element.querySelector<HTMLButtonElement>('[data-confirm-batch]');

it('keeps the batch confirmation disabled between two plans and sends every plan once all have run', async () => {
  act(() =>
    host.root.render(
      <LocalActionRunProvider>
        <Probe />
        <FormsRunConsole sessionId="s1" messages={[]} />
      </LocalActionRunProvider>,
    ),
  );
  act(() => void run.startFormsPlans(['p1', 'p2', 'p3'], 's1'));
  await settle();

  for (const [planId, file] of [
    ['p1', 'F01.pdf'],
    ['p2', 'F02.pdf'],
  ]) {
    await planEvents(planId, file);
    // The plan has ended, its command has not answered yet and the next plan has not begun.
    expect(confirmButton()?.disabled).toBe(true);
    await act(async () => answerPlan.shift()?.());
    await settle();
    expect(confirmButton()?.disabled).toBe(true);
  }

  await planEvents('p3', 'F03.pdf');
  expect(confirmButton()?.disabled).toBe(false);
  act(() => confirmButton()?.click());
  await settle();
  expect(approvedBatches.map((b) => b.map((i) => i.planId))).toEqual([['p1', 'p2', 'p3']]);
});
