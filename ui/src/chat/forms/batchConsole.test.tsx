// A batch of form plans in the chat's console: its one confirmation waits for the batch's last plan.
// Between two plans the plan that ended is no longer running and the next one has not begun; a
// confirmation taken then would leave the plans still to come out of the batch's one approval.
import { act, useEffect } from 'react';
import { beforeEach, expect, it } from 'vitest';
import { FORMS_PLAN_RECIPE, LocalActionRunProvider, useSharedLocalActionRun } from '../../approvals';
import { mountReactHost } from '../../testing/reactHost';
import { flush, scriptedBridge } from '../../testing/testBridge';
import { FormsRunConsole } from './ImportConsole';

const host = mountReactHost();
let bridge: ReturnType<typeof scriptedBridge>;
// Each plan's command answers only when the test says so, as a busy program's answer comes late.
let answerPlan: (() => void)[];

beforeEach(() => {
  answerPlan = [];
  bridge = scriptedBridge({
    run_vireon_forms_plan: () => new Promise((resolve) => answerPlan.push(() => resolve({ events: 4 }))),
    forms_import_approved_batch: () => new Promise(() => {}),
  });
});

// The batch begins as the chat shows its console.
function StartBatch({ planIds }: { planIds: string[] }) {
  const run = useSharedLocalActionRun();
  useEffect(() => void run.startFormsPlans(planIds, 's1'), []); // eslint-disable-line react-hooks/exhaustive-deps
  return null;
}

const settle = () => act(() => flush());

const line = (o: object) => JSON.stringify({ v: 1, ...o });
// One plan's run as the native side sends it: its start, its one planned form and its end.
async function planEvents(planId: string, file: string) {
  const emit = (event: string, payload: unknown) => act(() => bridge.emit(event, payload));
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
        <StartBatch planIds={['p1', 'p2', 'p3']} />
        <FormsRunConsole sessionId="s1" messages={[]} />
      </LocalActionRunProvider>,
    ),
  );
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
  const approved = bridge.calls.filter((c) => c.name === 'forms_import_approved_batch').map((c) => c.args.imports as { planId: string }[]);
  expect(approved.map((b) => b.map((i) => i.planId))).toEqual([['p1', 'p2', 'p3']]);
});
